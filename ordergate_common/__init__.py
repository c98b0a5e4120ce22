"""What the operator's page and the tools share: the keys file's reading
(the launcher's rules), a line's settings file, the printer status byte in
words, and the working folder's defaults."""
