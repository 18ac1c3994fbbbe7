# The Japanese message registry, made from the English one: the same
# messages under the Japanese language tag until they are translated.
# cmake -DSOURCE=<English registry> -DOUTPUT=<Japanese registry> -P OrqJapaneseRegistry.cmake
file(READ "${SOURCE}" registry)
string(JSON registry SET "${registry}" "Language" "\"jp\"")
file(WRITE "${OUTPUT}" "${registry}")
