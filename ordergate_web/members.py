"""The names of an order's members, for the people who read the page: each
key with its name (in English here; the catalogs give the line's
language)."""
MEMBER_NAMES = {
    "wlh": "material number", "mzh": "gross weight", "pzh": "tare weight",
    "jzh": "net weight", "chd": "length", "bzh": "remark", "kh": "customer",
    "paih": "grade", "gg": "size", "zht": "state", "pih": "batch number",
    "rq": "date", "QR0": "QR code 1", "QR1": "QR code 2", "id": "order id",
}
