velantra_fuzz_target(json_data_fuzz SOURCES json_data_fuzz.cc DEPS util_base)
