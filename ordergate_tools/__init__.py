"""The line's tools as installed commands: ordergate-order-client
(order_client) and ordergate-printer-status (printer_status); tools/*.py
run them from a source tree."""
