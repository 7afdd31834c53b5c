# Failover of a 3-node cluster of ours beside 3 etcd members, and the counter,
# lock and session rows beside etcd and 3 ZooKeeper members (--run).
velantra_benchmark(coord_failover SOURCES coord_failover.cc
  DEPS tolvane_qa tolvane_client open_util_storage open_util_net util_misc dep::curl dep::jsoncpp
       dep::gflags dep::glog)
if(TARGET tolvane_server_program)
  add_dependencies(coord_failover tolvane_server_program tolvane_cli)
endif()
if(TARGET dep::zookeeper_mt)
  target_link_libraries(coord_failover PRIVATE dep::zookeeper_mt)
  # THREADED: the client's synchronous calls, which the rows use.
  target_compile_definitions(coord_failover PRIVATE COORD_FAILOVER_HAVE_ZOOKEEPER=1 THREADED)
endif()
