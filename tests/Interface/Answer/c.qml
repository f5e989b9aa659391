import QtQuick
Rectangle { width: 200; height: 100; color: "white"; TextEdit { width: 150; textFormat: TextEdit.RichText; text: "<b>hi</b> there"; readOnly: true } }
