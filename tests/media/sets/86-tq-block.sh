# Seeds of the own block-stream splitter's fuzz test: deterministic noise
# bytes, which the test reads as recipes of groups and blocks (or, by their
# third byte, as a stream as it stands). Lengths from one group to many.
mkdir -p tqblock

for seed in 1 2 3 4; do
  "${FF[@]}" -f lavfi -i "anoisesrc=sample_rate=8000:seed=$seed:duration=0.$((seed * 2))" \
    -f s16le -c:a pcm_s16le "tqblock/recipe_$seed.bin"
done
