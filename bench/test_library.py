#!/usr/bin/env python3
"""Writes a favourites file (version 2) of FAVOURITES favourites with CASES
test cases each, for timing `quorvel-lib test` on a library of that size:

    python3 bench/test_library.py 1000 20 >tests.json
    quorvel-lib --library big.mdb import tests.json
    time quorvel-lib --library big.mdb test

Half of each favourite's cases must match, half must not; every case
passes. The patterns are of the everyday kind (dates, mail addresses,
numbers, words), each a little different so that every favourite compiles
its own."""
import json
import sys

favourites = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
cases = int(sys.argv[2]) if len(sys.argv) > 2 else 20

kinds = [
    (r"(\d{4})-(\d\d)-(\d\d)", lambda i, k: f"on {2000 + k}-0{1 + k % 9}-1{k % 10} at {i}",
     lambda i, k: f"on {k}/{i} no date here"),
    (r"[\w.+-]+@[\w-]+\.[a-z]{2,}", lambda i, k: f"write to user{k}.{i}@example.org today",
     lambda i, k: f"user{k} at example dot org {i}"),
    (r"^\s*-?\d+(?:\.\d+)?\s*$", lambda i, k: f"  {i * 7 + k}.{k} ", lambda i, k: f"{i}.{k}.{k} apples"),
    (r"\b(?:error|warn(?:ing)?)\b", lambda i, k: f"line {i}: warning {k} seen", lambda i, k: f"line {i}: all fine {k}"),
]

samples = []
for i in range(favourites):
    pattern, yes, no = kinds[i % len(kinds)]
    # A distinct pattern per favourite: the same kind with a group of its own.
    pattern = f"(?:{pattern})(?:|x{i}y)"
    half = cases // 2
    samples.append({
        "title": f"favourite {i}",
        "pattern": pattern,
        "options": [],
        "testText": yes(i, 0),
        "note": "",
        "tests": {
            "match": [yes(i, k) for k in range(half)],
            "noMatch": [no(i, k) for k in range(cases - half)],
            "output": None,
        },
    })
json.dump({"format": "quorvel-favourites", "version": 2,
           "categories": [{"name": "bench", "samples": samples}]}, sys.stdout, ensure_ascii=False, indent=1)
