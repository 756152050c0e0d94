# The fleet of the fleet report tests, sourced after lib.sh by a test that has defined check (which runs
# fleet_report_check.py). report_fleet [LINES]: in E2E_WORK, the maps, three simulated units (studio-a
# holds its map, studio-b another, mcr does not answer) and units.toml naming them, with LINES added to
# studio-a's table; a test appends any further units to units.toml.
report_fleet() {
  check maps .
  start_unit studio-a --map "$E2E_WORK/a.map"
  start_unit studio-b --map "$E2E_WORK/b-drifted.map"
  start_unit mcr --map "$E2E_WORK/a.map" --no-answer
  cat >units.toml <<EOF2
names = "facility.names"
[unit.studio-a]
port = "$(port_of studio-a)"
map = "a.map"
${1:+$1
}[unit.studio-b]
port = "$(port_of studio-b)"
map = "b.map"
[unit.mcr]
port = "$(port_of mcr)"
map = "a.map"
EOF2
}
