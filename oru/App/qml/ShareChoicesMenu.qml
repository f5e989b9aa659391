import QtQuick
import QtQuick.Controls
import Oru.App

// The share menu of a result: one item per choice, in the order given.
Menu {
    id: root
    required property ShareMenuChoices choices

    objectName: "shareMenu"
    Instantiator {
        model: root.choices.titles
        delegate: MenuItem {
            required property int index
            required property string modelData
            objectName: "shareChoice" + index
            text: modelData
            onTriggered: root.choices.choose(index)
        }
        onObjectAdded: (index, object) => root.insertItem(index, object)
        onObjectRemoved: (index, object) => root.removeItem(object)
    }
    onClosed: root.choices.close()
}
