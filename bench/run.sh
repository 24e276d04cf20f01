#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks, generates the corpora (once; about 3 GB in
# bench/corpus), and runs them: deflate engines and DCL implode on 4 KiB sectors, then our writer
# against StormLib.
#   bench/run.sh [RUNS]        RUNS: alternating runs per writer and corpus, 3 by default
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j2
python3 bench/make_corpus.py bench/corpus

corpora=(bench/corpus/small bench/corpus/game bench/corpus/large)
echo "== deflate on 4 KiB sectors, one thread"
build/bench/bench/sector_compression "${corpora[@]}"
echo "== DCL implode on 4 KiB sectors: ours against StormLib's"
build/bench/bench/implode_bench "${corpora[@]}"
echo "== our writer against StormLib"
build/bench/bench/mpq_bench --runs "${1:-3}" build/bench/out "${corpora[@]}"
echo "== ZIP to MPQ: ferrule-convert against the reference conversion through minizip and StormLib"
python3 bench/convert_bench.py build/bench bench/corpus --runs "${1:-3}"
echo "== ZIP to MPQ for StarCraft: ferrule-convert --game starcraft against StormLib's PKWARE implode"
python3 bench/convert_bench.py build/bench bench/corpus --runs "${1:-3}" --game starcraft \
  --corpora small,game,large
echo "== what reading the archive back costs: ferrule-convert with and without --no-verify"
python3 bench/verify_cost.py build/bench bench/corpus --runs "${1:-3}"
echo "== the memory one file of 1 GiB costs, converted with its read-back and checked"
python3 bench/memory_bound.py build/bench bench/corpus
