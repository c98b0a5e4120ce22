"""The printers' state of a line, as JSON for the header."""
import json

from flask import Blueprint, Response

from .current import line, printer_names

printers = Blueprint("printers", __name__)


@printers.route("/printers")
def printer_states():
    return Response(json.dumps([line.printers.state(name) for name in printer_names()]),
                    mimetype="application/json")
