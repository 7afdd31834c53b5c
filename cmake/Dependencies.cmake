# Every outside library the build uses, as an imported target dep::NAME.
# A missing one stops the configure step with the Debian package to install
# (scripts/install-deps installs all of them).
find_package(PkgConfig REQUIRED)

function(velantra_pkg name module debian_package)
  pkg_check_modules(PC_${name} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(NOT PC_${name}_FOUND)
    message(FATAL_ERROR "Library '${module}' not found: install Debian package ${debian_package} (scripts/install-deps)")
  endif()
  add_library(dep::${name} ALIAS PkgConfig::PC_${name})
endfunction()

function(velantra_config_package package debian_package)
  find_package(${package} ${ARGN} QUIET)
  if(NOT ${package}_FOUND)
    message(FATAL_ERROR "Package '${package}' not found: install Debian package ${debian_package} (scripts/install-deps)")
  endif()
endfunction()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

find_package(Protobuf MODULE QUIET)
if(NOT Protobuf_FOUND OR NOT Protobuf_PROTOC_EXECUTABLE)
  message(FATAL_ERROR "protobuf not found: install Debian packages libprotobuf-dev protobuf-compiler")
endif()
velantra_config_package(gRPC libgrpc++-dev CONFIG)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin)
if(NOT GRPC_CPP_PLUGIN)
  message(FATAL_ERROR "grpc_cpp_plugin not found: install Debian package protobuf-compiler-grpc")
endif()
add_library(dep::protobuf INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::protobuf INTERFACE protobuf::libprotobuf)
add_library(dep::grpc++ INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::grpc++ INTERFACE gRPC::grpc++ protobuf::libprotobuf)

if(VELANTRA_TESTS OR VELANTRA_FUZZ)
  velantra_config_package(GTest "libgtest-dev libgmock-dev")
endif()
if(VELANTRA_BENCH)
  velantra_config_package(benchmark libbenchmark-dev)
endif()

velantra_pkg(gflags gflags libgflags-dev)
velantra_pkg(glog libglog libgoogle-glog-dev)
velantra_pkg(jsoncpp jsoncpp libjsoncpp-dev)
velantra_pkg(simdjson simdjson libsimdjson-dev)
velantra_pkg(curl libcurl libcurl4-openssl-dev)
velantra_pkg(xml2 libxml-2.0 libxml2-dev)
velantra_pkg(ssl libssl libssl-dev)
velantra_pkg(crypto libcrypto libssl-dev)
velantra_pkg(zlib zlib zlib1g-dev)
velantra_pkg(zstd libzstd libzstd-dev)
velantra_pkg(lz4 liblz4 liblz4-dev)
velantra_pkg(snappy snappy libsnappy-dev)
velantra_pkg(jemalloc jemalloc libjemalloc-dev)
velantra_pkg(profiler libprofiler libgoogle-perftools-dev)
velantra_pkg(avahi avahi-client libavahi-client-dev)
velantra_pkg(dbus dbus-1 libdbus-1-dev)
velantra_pkg(icu "icu-uc;icu-i18n" libicu-dev)
velantra_pkg(yaml yaml-cpp libyaml-cpp-dev)
velantra_pkg(ssh libssh libssh-dev)
velantra_pkg(tirpc libtirpc libtirpc-dev)
velantra_pkg(prometheus "prometheus-cpp-core;prometheus-cpp-pull" prometheus-cpp-dev)

velantra_config_package(CpuFeatures libcpu-features-dev)
add_library(dep::cpu_features ALIAS CpuFeatures::cpu_features)

velantra_config_package(Boost libboost-filesystem-dev 1.74 COMPONENTS filesystem system regex)
add_library(dep::boost INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::boost INTERFACE Boost::boost)
add_library(dep::boost_filesystem ALIAS Boost::filesystem)
add_library(dep::boost_system ALIAS Boost::system)
add_library(dep::boost_regex ALIAS Boost::regex)

add_library(dep::threads ALIAS Threads::Threads)
add_library(dep::dl INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::dl INTERFACE ${CMAKE_DL_LIBS})

# ZooKeeper's multi-threaded C client (libzookeeper-mt-dev), for the
# coordination load generator and failover benchmark only: optional, so a
# machine without it still builds everything (they then report ZooKeeper's
# side missing).
find_path(ZOOKEEPER_INCLUDE_DIR zookeeper/zookeeper.h)
find_library(ZOOKEEPER_MT_LIBRARY zookeeper_mt)
if(ZOOKEEPER_INCLUDE_DIR AND ZOOKEEPER_MT_LIBRARY)
  add_library(dep::zookeeper_mt INTERFACE IMPORTED GLOBAL)
  target_include_directories(dep::zookeeper_mt INTERFACE ${ZOOKEEPER_INCLUDE_DIR})
  target_link_libraries(dep::zookeeper_mt INTERFACE ${ZOOKEEPER_MT_LIBRARY})
else()
  message(STATUS "ZooKeeper C client not found (Debian package libzookeeper-mt-dev): "
                 "the coordination load generator builds without its ZooKeeper back-end")
endif()
