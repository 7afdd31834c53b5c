#!/usr/bin/env python3
"""Writes the feature fields of FeatureListProto from feature_list_table.tsv.

Usage: gen_feature_list.py [--check]
The fields go between the BEGIN/END markers of feature_enabler.proto in this
folder; --check only reports whether the file is up to date (exit 1 if not).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "feature_list_table.tsv")
PROTO = os.path.join(HERE, "feature_enabler.proto")
BEGIN = "  // BEGIN GENERATED FEATURES (gen_feature_list.py from feature_list_table.tsv)\n"
END = "  // END GENERATED FEATURES\n"


def fields():
    out = []
    numbers, names = set(), set()
    for line in open(TABLE):
        if line.startswith("#") or not line.strip():
            continue
        cols = line.rstrip("\n").split("\t")
        if cols[0] == "reserved_number":
            out.append(f"  reserved {cols[1]};\n")
            continue
        if cols[0] == "reserved_name":
            out.append(f'  reserved "{cols[1]}";\n')
            continue
        number, name, mode, auto, jira, services, deprecated, explicit = cols
        if number in numbers or name in names:
            sys.exit(f"duplicate feature {number} {name}")
        numbers.add(number)
        names.add(name)
        options = []
        if explicit == "1":
            options.append("default = false")
        if deprecated == "1":
            options.append("deprecated = true")
        if mode != "-":
            options.append(f"(feature_enable_mode) = {mode}")
        if auto == "1":
            options.append("(auto_enable_on_new_clusters) = true")
        if jira != "-":
            options.append(f'(jira_epic_id) = "{jira}"')
        if services != "-":
            options.append(f'(services_allowed_to_set) = "{services}"')
        suffix = f" [{', '.join(options)}]" if options else ""
        out.append(f"  optional bool {name} = {number}{suffix};\n")
    return "".join(out)


def main():
    text = open(PROTO).read()
    begin = text.index(BEGIN) + len(BEGIN)
    end = text.index(END)
    updated = text[:begin] + fields() + text[end:]
    if "--check" in sys.argv:
        sys.exit(0 if updated == text else 1)
    if updated != text:
        open(PROTO, "w").write(updated)


if __name__ == "__main__":
    main()
