# The update check's test talks to the loopback HTTPS server of the content tests.
velmora_use_loopback_tls(${VELMORA_TARGET})
