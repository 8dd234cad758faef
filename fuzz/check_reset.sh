#!/bin/sh
# Fails when the logic has a writable global that reset.cpp does not name:
# such a global would carry one fuzz run's state into the next.
#   check_reset.sh LIBRARY RESET_SOURCE
# Never written, so not reset: banner, new_cmd_no, zov_cdrom_label.
library=$1
reset_source=$2
missing=0
for name in $(nm -C --defined-only "$library" |
              awk '$2 ~ /^[BbDd]$/ && $3 ~ /^cdrw::[A-Za-z_0-9]+$/ { sub(/^cdrw::/, "", $3); print $3 }' |
              sort -u); do
    case $name in banner|new_cmd_no|zov_cdrom_label) continue ;; esac
    if ! grep -qw "$name" "$reset_source"; then
        echo "reset.cpp does not reset cdrw::$name" >&2
        missing=1
    fi
done
exit $missing
