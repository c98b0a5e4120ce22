"""Who may use the page: anyone on the machine itself when it listens on a
loopback address, asking for it by a loopback name (so that a site whose
name is made to point at 127.0.0.1 cannot use the operator's browser to
read it); with a password file, only who gives its user and
password (HTTP basic authentication). The file holds one line
"USER:HASH", the hash as `ordergate-web hash-password` writes it."""
import hmac
import ipaddress

from werkzeug.security import check_password_hash, generate_password_hash


class PasswordFileError(Exception):
    pass


def is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def is_loopback_host(host):
    """Whether a request's Host ("localhost:8631", "[::1]:8631", ...) names
    a loopback address."""
    host = host.lower()
    if host.startswith("["):
        host = host[1:].partition("]")[0]
    elif host.count(":") == 1:
        host = host.partition(":")[0]
    return is_loopback(host)


def read_password_file(path):
    """(user, hash) from the password file."""
    try:
        line = path.read_text(encoding="utf-8").strip()
    except OSError as error:
        raise PasswordFileError("cannot read %s: %s" % (path, error.strerror or error)) from None
    user, _, hashed = line.partition(":")
    if not user or not hashed or "\n" in line or not _checkable(hashed):
        raise PasswordFileError("%s holds no USER:HASH line (make one with "
                                "ordergate-web hash-password USER)" % path)
    return user, hashed


def _checkable(hashed):
    """Whether a password can be checked against `hashed` (else every
    request would end in a server error)."""
    try:
        check_password_hash(hashed, "")
    except ValueError:
        return False
    return "$" in hashed


def password_line(user, password):
    """The password file's line for `user` with `password`."""
    if not user or ":" in user:
        raise ValueError("a user name is not empty and has no colon")
    return "%s:%s" % (user, generate_password_hash(password))


def allowed(login, authorization):
    """Whether the request's basic authentication matches the login."""
    if authorization is None or authorization.type != "basic":
        return False
    user, hashed = login
    same_user = hmac.compare_digest(str(authorization.username or "").encode(), user.encode())
    return check_password_hash(hashed, str(authorization.password or "")) and same_user
