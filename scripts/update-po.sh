#!/usr/bin/env bash
# Collects the English message texts (the arguments of messages::Tr and
# messages::TrFormat) from the sources into po/quorvel.pot and merges them
# into each catalogue, so that new texts show up untranslated and changed
# ones as fuzzy. Run it after adding or changing a message, then translate.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs xgettext --from-code=UTF-8 --language=C++ \
  --keyword=Tr --keyword=TrFormat --no-location --sort-output \
  --package-name=quorvel -o po/quorvel.pot
for po in po/*.po; do
  msgmerge --quiet --update --backup=none --no-location "$po" po/quorvel.pot
done
rm -f po/quorvel.pot
