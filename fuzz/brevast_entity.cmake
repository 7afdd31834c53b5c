# The generic entity record and every entity kind in the codec's forms.
velantra_fuzz_target(brevast_entity_fuzz SOURCES brevast_entity_fuzz.cc DEPS brevast_schema)
