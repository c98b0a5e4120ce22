"""A token per browser session for every form that changes something: a
POST without the session's token is refused."""
import hmac
import secrets

from flask import abort, request, session

FIELD = "csrf_token"


def token():
    if FIELD not in session:
        session[FIELD] = secrets.token_urlsafe(32)
    return session[FIELD]


def check():
    """Aborts with 400 unless the form carries the session's token."""
    sent = request.form.get(FIELD, "")
    kept = session.get(FIELD, "")
    if not kept or not hmac.compare_digest(sent.encode(), kept.encode()):
        abort(400, "The form has expired; open the order again.")
