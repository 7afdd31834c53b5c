# The schema library's records in the codec's forms.
velantra_fuzz_target(brevast_schema_fuzz SOURCES brevast_schema_fuzz.cc DEPS brevast_schema)
