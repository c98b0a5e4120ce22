"""What the operator's page and the tools share: the keys file's reading
(the launcher's rules), a line's settings file, the printer status byte in
words, the working folder's defaults and the server's probe."""
