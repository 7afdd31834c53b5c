# Failover of a 3-node cluster of ours beside 3 etcd members (--run).
velantra_benchmark(coord_failover SOURCES coord_failover.cc
  DEPS tolvane_qa tolvane_client open_util_storage open_util_net util_misc dep::curl dep::jsoncpp
       dep::gflags dep::glog)
if(TARGET tolvane_server_program)
  add_dependencies(coord_failover tolvane_server_program tolvane_cli)
endif()
