"""The server's liveness probe: the message a client sends and the answer
of a server that is up, for the page's health check and the order client."""

PROBE = b"hello tcp"
PROBE_ANSWER = b"yes tcp"
