# A 3-node cluster of ours kept up for bench/coord_peers.sh (--run).
velantra_benchmark(coord_rig SOURCES coord_rig.cc DEPS tolvane_qa dep::gflags dep::glog)
if(TARGET tolvane_server_program)
  add_dependencies(coord_rig tolvane_server_program tolvane_cli)
endif()
