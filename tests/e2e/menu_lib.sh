# Helpers for the end-to-end tests that drive the main menu's commands, over lib.sh (source it first).

# program PORT: the program, afresh, on that serial device, at its main menu.
program() {
  e2e_start env KD714_PORT="$1" "$bin"
  menu
}

# save_as NAME: S with that name (answering Y when it exists), back at the menu with the file written.
save_as() {
  local existed=0
  [ ! -e "$E2E_WORK/$1" ] || existed=1
  send_text s
  wait_for_text "Name of file to save ?"
  send_text "$1"
  send_keys Enter
  [ "$existed" = 0 ] || { wait_for_line 8 "Overwrite existing file ? [Y/N]"; send_text y; }
  menu
  wait_until test -s "$E2E_WORK/$1" || fail "$1 was not saved"
}

# load_from NAME: L with that name, back at the menu.
load_from() {
  send_text l
  wait_for_text "Name of file to load?"
  send_text "$1"
  send_keys Enter
  menu
}
