import QtQuick
import Oru.Kit
Rectangle { width: 200; height: 100; color: "white"; KitIcon { name: "checkmark"; size: 16 } }
