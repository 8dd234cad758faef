#!/bin/sh
# Fails when the logic has a writable global that logic_reset.cpp does not
# name: such a global would carry one test's or fuzz run's state into the next.
#   check_reset.sh LIBRARY RESET_SOURCE
# Never written, so not reset: banner, zov_cdrom_label.
library=$1
reset_source=$2
missing=0
names=$(nm -C --defined-only "$library" |
        awk '$2 ~ /^[BbDd]$/ && $3 ~ /^cdrw::[A-Za-z_0-9]+$/ { sub(/^cdrw::/, "", $3); print $3 }' |
        sort -u)
if [ -z "$names" ]; then
    echo "no writable global of the logic found in $library" >&2
    exit 1
fi
for name in $names; do
    case $name in banner|zov_cdrom_label) continue ;; esac
    if ! grep -qw "$name" "$reset_source"; then
        echo "logic_reset.cpp does not reset cdrw::$name" >&2
        missing=1
    fi
done
exit $missing
