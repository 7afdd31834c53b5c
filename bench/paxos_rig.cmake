# The replica program is started by the benchmark, not run by scripts/bench.
velantra_program(paxos_replica SOURCES paxos_replica_main.cc
  DEPS tolvane_server_paxos tolvane_server_paxos_proposer tolvane_base dep::grpc++)
velantra_benchmark(paxos_rig_bench SOURCES paxos_rig_bench.cc DEPS open_util_storage)
add_dependencies(paxos_rig_bench paxos_replica)
