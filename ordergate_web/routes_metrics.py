"""/metrics: every line's figures in Prometheus's text format."""
from flask import Blueprint, Response, current_app
from prometheus_client import CONTENT_TYPE_LATEST, CollectorRegistry, generate_latest

from .metrics import LinesCollector

metrics = Blueprint("metrics", __name__)


@metrics.record_once
def _registry(state):
    registry = CollectorRegistry(auto_describe=False)
    registry.register(LinesCollector(state.app.extensions["ordergate_lines"]))
    state.app.extensions["ordergate_metrics"] = registry


@metrics.route("/metrics")
def scrape():
    return Response(generate_latest(current_app.extensions["ordergate_metrics"]),
                    content_type=CONTENT_TYPE_LATEST)
