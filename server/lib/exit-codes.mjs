// Exit statuses with which the server process tells the launcher why it could not start.
export const EXIT = Object.freeze({
  FAILED: 1,
  BAD_ARGUMENTS: 2,
  PARTICIPANT_PORT_IN_USE: 10,
  ADMIN_PORT_IN_USE: 11,
  HOST_UNAVAILABLE: 12,
  PORT_NOT_ALLOWED: 13,
});

// Maps a listen error of the participant or admin listener to the exit status above.
export function listenFailureStatus(error, which) {
  switch (error && error.code) {
    case 'EADDRINUSE':
      return which === 'admin' ? EXIT.ADMIN_PORT_IN_USE : EXIT.PARTICIPANT_PORT_IN_USE;
    case 'EADDRNOTAVAIL':
      return EXIT.HOST_UNAVAILABLE;
    case 'EACCES':
    case 'EPERM':
      return EXIT.PORT_NOT_ALLOWED;
    default:
      return EXIT.FAILED;
  }
}
