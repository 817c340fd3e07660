#!/usr/bin/env bash
# Regenerates the pictures of docs/radio-fx.md (docs/images/radio-*.png) and the sound files they
# show (in build/radio-fx/, not kept in git): the built-in speech-like test signal through the radio
# effect with the plugin's three presets and two game-style presets.
#
# Builds tandrel-render first (in build/, or $BUILD_DIR); SKIP_BUILD=1 uses the one that is there.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j2 --target tandrel-render
fi
render="$build/tandrel-render"
images=docs/images
sounds="$build/radio-fx"
mkdir -p "$images" "$sounds"
signal=(--input-test-signal --test-seconds 3 --test-pitch 130)

# The voice as it goes in.
"$render" "${signal[@]}" --preset '{"Enabled": false}' --save-input "$sounds/input.wav" \
  --spectrogram-before "$images/radio-input.png" "$sounds/disabled.wav"

# name | title | the "RadioFX" object a game would send with /3DSync
presets=(
  'home|Home (switched on, as it starts)|{"Enabled": true, "FrequencyRangeIn": [300, 3000], "RingModulator": {"Frequency": 0, "Mix": 0}, "Fudge": 2, "FrequencyRangeOut": [300, 3000]}'
  'whisper|Whisper (switched on, as it starts)|{"Enabled": true, "FrequencyRangeIn": [300, 3000], "RingModulator": {"Frequency": 0, "Mix": 0}, "Fudge": 2, "FrequencyRangeOut": [300, 3000]}'
  'other|Other (switched on, as it starts)|{"Enabled": true, "FrequencyRangeIn": [300, 3000], "RingModulator": {"Frequency": 0, "Mix": 0}, "Fudge": 2, "FrequencyRangeOut": [300, 3000]}'
  'field-radio|Damaged field radio|{"Enabled": true, "FrequencyRangeIn": [500, 2400], "RingModulator": {"Frequency": 45, "Mix": 0.5}, "Fudge": 14, "FrequencyRangeOut": [700, 2000]}'
  'aviation|Clean aviation band|{"Enabled": true, "FrequencyRangeIn": [300, 3400], "RingModulator": {"Frequency": 0, "Mix": 0}, "Fudge": 0.5, "FrequencyRangeOut": [350, 3000]}'
  'ring-only|Ring modulator alone: 300 Hz, mix 1|{"Enabled": true, "FrequencyRangeIn": [60, 6000], "RingModulator": {"Frequency": 300, "Mix": 1}, "Fudge": 0, "FrequencyRangeOut": [60, 6000]}'
  'fudge-only|Destruction alone: fudge 20|{"Enabled": true, "FrequencyRangeIn": [60, 6000], "RingModulator": {"Frequency": 0, "Mix": 0}, "Fudge": 20, "FrequencyRangeOut": [60, 6000]}'
)
for entry in "${presets[@]}"; do
  IFS='|' read -r name title preset <<<"$entry"
  "$render" --preset "$preset" --title "$title" --spectrogram-after "$images/radio-$name.png" \
    "$sounds/input.wav" "$sounds/$name.wav"
done
echo "pictures in $images/, sounds in $sounds/"
