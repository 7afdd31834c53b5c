# The coordination load generator, driven by bench/coord_peers.sh.
velantra_benchmark(coord_load SOURCES coord_load.cc
  DEPS tolvane_client open_util_net util_misc dep::curl dep::jsoncpp dep::gflags dep::glog)
if(TARGET dep::zookeeper_mt)
  target_link_libraries(coord_load PRIVATE dep::zookeeper_mt)
  target_compile_definitions(coord_load PRIVATE COORD_LOAD_HAVE_ZOOKEEPER=1)
endif()
