# Watch fan-out of a 3-node cluster of ours beside 3 etcd and 3 ZooKeeper
# members (--run).
velantra_benchmark(coord_watch SOURCES coord_watch.cc
  DEPS tolvane_qa tolvane_client open_util_storage open_util_net util_misc dep::curl
       dep::jsoncpp dep::gflags dep::glog)
if(TARGET tolvane_server_program)
  add_dependencies(coord_watch tolvane_server_program tolvane_cli)
endif()
if(TARGET dep::zookeeper_mt)
  target_link_libraries(coord_watch PRIVATE dep::zookeeper_mt)
  # THREADED: the multi-threaded client's synchronous calls (the writer's).
  target_compile_definitions(coord_watch PRIVATE COORD_WATCH_HAVE_ZOOKEEPER=1 THREADED)
endif()
