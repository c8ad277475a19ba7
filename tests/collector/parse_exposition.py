"""Reads an exposition with Prometheus's Python client library and prints
every sample as JSON: [{"name", "labels", "value"}]. The bytes must be valid
UTF-8 and the text must parse, or the program fails.

usage: parse_exposition.py prometheus|openmetrics FILE
"""
import json
import sys

from prometheus_client.openmetrics.parser import text_string_to_metric_families as openmetrics_families
from prometheus_client.parser import text_string_to_metric_families as text_families


def main():
    fmt, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")  # strict: invalid UTF-8 fails here
    families = openmetrics_families(text) if fmt == "openmetrics" else text_families(text)
    out = []
    for family in families:
        for sample in family.samples:
            out.append({"name": sample.name, "labels": sample.labels, "value": sample.value})
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
