"""A layout that the layout tests and the order-event tests print: a batch
barcode, a QR code, a caption beside the net weight and a frame."""
import json

LAYOUT = {
    "setup": ["SIZE 80 mm, 130 mm", "GAP 2 mm, 0 mm", "CLS"],
    "items": [
        {"kind": "qrcode", "member": "QR0", "x": 140, "y": 800, "ecc": "M", "cell": 4,
         "rotation": 90},
        {"kind": "text", "member": "kh", "x": 180, "y": 900, "height": 33, "rotation": 90,
         "not_found": "未找到客户内容"},
        {"kind": "text", "member": "jzh", "x": 345, "y": 900, "rotation": 90},
        {"kind": "text", "text": "净重", "x": 345, "y": 1000, "height": 33, "rotation": 90},
        {"kind": "barcode", "member": "pih", "x": 560, "y": 600, "type": "128", "height": 60,
         "rotation": 90, "readable": True},
        {"kind": "box", "x": 10, "y": 10, "x_end": 630, "y_end": 1030, "thickness": 3},
    ]}
LAYOUT_TEXT = json.dumps(LAYOUT, ensure_ascii=False)
