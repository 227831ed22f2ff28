# Run by CPack before it builds the Debian package: ufw reads application profiles only from
# /etc/ufw/applications.d, outside the package's /usr prefix, so the profile goes into the
# package's tree here (a plain `cmake --install` never writes to /etc).
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/etc/ufw/applications.d")
file(COPY_FILE "${CPACK_VELKORA_UFW_PROFILE}"
     "${CPACK_TEMPORARY_DIRECTORY}/etc/ufw/applications.d/velkora")
