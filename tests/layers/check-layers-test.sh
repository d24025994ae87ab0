#!/usr/bin/env bash
# The layer check against planted includes: each case is one file with one
# include in a fresh tree that holds the checkout's own table, and the check
# must fail or pass as the case says.
# Usage: check-layers-test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d /tmp/opal-layers-test-XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
run_case() { # EXPECT FILE INCLUDE [EXISTING_HEADER]
    local expect=$1 file=$2 include=$3 header=${4:-} tree got
    tree=$(mktemp -d "$work/tree-XXXXXX")
    mkdir -p "$tree/scripts" "$tree/$(dirname "$file")"
    cp "$src/scripts/layers.txt" "$tree/scripts/"
    printf '%s\nint planted = 0;\n' "$include" >"$tree/$file"
    if [ -n "$header" ]; then
        mkdir -p "$tree/$(dirname "$header")"
        : >"$tree/$header"
    fi
    if "$src/scripts/check-layers.sh" "$tree" >"$tree.out" 2>&1; then got=pass; else got=fail; fi
    if [ "$got" != "$expect" ]; then
        echo "expected $expect, got $got: $file: $include" >&2
        sed 's/^/  /' "$tree.out" >&2
        failures=$((failures + 1))
    fi
}

# What the table forbids, each way of writing it.
run_case fail cli/Planted.cpp '#include "ui/SkinButton.h"'
run_case fail cli/Planted.cpp '#include <QWidget>'
run_case fail cli/Planted.cpp '#include <qwidget.h>'
run_case fail cli/Planted.cpp '#include "app/MainWindow.h"'
run_case fail cli/Planted.cpp '#include "../ui/SkinButton.h"' ui/SkinButton.h
run_case fail cli/Planted.cpp '#include "../ui/NotThere.h"'
run_case fail vis/Planted.cpp '#include "mixer/VolumeControl.h"'
run_case fail vis/Planted.cpp '#include "ui/VisualWidgets.h"'
run_case fail discinfo/Planted.cpp '#include <stream/CdReader.h>'
run_case fail dsp/Planted.cpp '#include "stream/StreamComponent.h"'
run_case fail dsp/Planted.cpp '#include "platform/Thread.h"'
run_case fail platform/Planted.cpp '#include "discinfo/Msf.h"'
run_case fail platform/audio/Planted.cpp '#include "stream/WaveOutput.h"'
run_case fail stream/Planted.cpp '#include "eq/Equalizer.h"'
run_case fail stream/Planted.cpp '#include <player/Transport.h>'
run_case fail player/Planted.cpp '#include "app/MainWindow.h"'
run_case fail player/Planted.cpp '#include "ui/SkinButton.h"'
run_case fail player/Planted.cpp '#include <QObject>'
run_case fail eq/Planted.cpp '#include <alsa/asoundlib.h>'
run_case fail platform/audio/Planted.cpp '#include <alsa/asoundlib.h>'
run_case fail stream/Planted.cpp '#include <cdio/cdio.h>'
run_case fail cli/Planted.cpp '#include "platform/audio/alsa/AlsaBackend.h"'
run_case fail cli/Planted.cpp '#include "tests/support/CddaTestSupport.h"'
run_case fail cli/Planted.cpp '#include "../../outside.h"'
# A folder the table does not know: its files, and includes of its headers.
run_case fail newfolder/Planted.cpp '#include <vector>'
run_case fail cli/Planted.cpp '#include "newfolder/Thing.h"' newfolder/Thing.h
# What it allows.
run_case pass cli/Planted.cpp '#include "player/Transport.h"'
run_case pass cli/Planted.cpp '#include <libqpxdae/DiscImage.h>'
run_case pass cli/Planted.cpp '#include <vector>'
run_case pass app/Planted.cpp '#include <QWidget>'
run_case pass ui/Planted.cpp '#include "vis/LevelMeter.h"'
run_case pass stream/Planted.cpp '#include "RingBuffer.h"' stream/RingBuffer.h
run_case pass platform/Planted.cpp '#include "platform/audio/alsa/AlsaBackend.h"'
run_case pass platform/audio/alsa/Planted.cpp '#include <alsa/asoundlib.h>'
run_case pass platform/mixer/alsa/Planted.cpp '#include "platform/audio/alsa/AlsaBackend.h"'
run_case pass libqpxdae/Planted.cpp '#include <cdio/cdio.h>'
run_case pass tests/app/Planted.cpp '#include "app/MainWindow.h"'
run_case pass tests/app/Planted.cpp '#include <QWidget>'
run_case pass cli/Planted.cpp '// #include "ui/SkinButton.h"'

# A name on a line that is neither a folder nor a library is a fault of the table.
tree=$(mktemp -d "$work/tree-XXXXXX")
mkdir -p "$tree/scripts" "$tree/cli"
sed 's/^cli  /cli  plaer /' "$src/scripts/layers.txt" >"$tree/scripts/layers.txt"
: >"$tree/cli/Empty.cpp"
if "$src/scripts/check-layers.sh" "$tree" >/dev/null 2>&1; then
    echo "expected fail: a table that names the unknown folder plaer" >&2
    failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures case(s) of the layer check went wrong" >&2
    exit 1
fi
echo "layer check: every planted case as expected"
