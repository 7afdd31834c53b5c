velantra_benchmark(netutils_probe_bench SOURCES netutils_probe_bench.cc
  DEPS util_netutils util_utils util_misc dep::gflags dep::glog)
velantra_benchmark(ipmi_remote_bench SOURCES ipmi_remote_bench.cc
  DEPS util_ipmiutils util_utils util_misc dep::gflags dep::glog)
