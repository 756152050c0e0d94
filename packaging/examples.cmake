# Installs the examples of running the fleet's commands on a schedule with the program's installed path
# in them: the systemd services and the crontab name /usr/bin/kd714 as the package installs it, and
# `cmake --install build --prefix ~/.local` (or /usr/local) gets its own bin folder there instead. Run at
# install time, when CMAKE_INSTALL_PREFIX is the prefix given then; KD714_EXAMPLES_SOURCE,
# KD714_EXAMPLES_STAGE (a folder of the build), KD714_BINDIR and KD714_DOCDIR (relative to the prefix)
# are set by the install rule that includes this.
set(program "${CMAKE_INSTALL_PREFIX}/${KD714_BINDIR}/kd714")
file(MAKE_DIRECTORY "${KD714_EXAMPLES_STAGE}")
set(staged)
foreach(example kd714-fleet-backup.service kd714-fleet-backup.timer kd714-fleet-status.service
    kd714-fleet-status.timer kd714-fleet.crontab)
  file(READ "${KD714_EXAMPLES_SOURCE}/${example}" text)
  string(REPLACE "/usr/bin/kd714" "${program}" text "${text}")
  file(WRITE "${KD714_EXAMPLES_STAGE}/${example}" "${text}")
  list(APPEND staged "${KD714_EXAMPLES_STAGE}/${example}")
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KD714_DOCDIR}/examples" TYPE FILE FILES ${staged})
