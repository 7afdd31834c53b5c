# Storage and service schema records in the codec's forms.
velantra_fuzz_target(service_schema_fuzz SOURCES service_schema_fuzz.cc DEPS brevast_schema)
