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
        }
        // The pick is wired here, where the menu's own names are in reach,
        // and before the item joins the menu: the menu closes on a pick, and
        // the pick must be heard before the close.
        onObjectAdded: (index, object) => {
            object.triggered.connect(() => root.choices.choose(index));
            root.insertItem(index, object);
        }
        onObjectRemoved: (index, object) => root.removeItem(object)
    }
    onClosed: root.choices.close()
}
