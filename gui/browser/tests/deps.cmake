# The picture downloads talk to the loopback HTTPS server of the content tests.
velmora_use_loopback_tls(${VELMORA_TARGET})
