# Start-up cost of the schema library and the by-name enumeration lookup.
velantra_benchmark(service_schema_bench SOURCES service_schema_bench.cc DEPS brevast_schema)
