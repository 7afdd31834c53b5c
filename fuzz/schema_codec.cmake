# Schema codec: wire, JSON and text forms on the codec's sample schemas.
velantra_fuzz_target(schema_codec_fuzz SOURCES schema_codec_fuzz.cc
  DEPS util_base_schema_codec util_base_schema_codec_testdata)
