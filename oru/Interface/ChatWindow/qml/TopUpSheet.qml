import Oru.Interface.ChatWindow

// The chat's top-up sheet: the shared sheet with the chat toolbar's model.
TopUpSheetPanel {
    required property ChatViewModel view
    sheet: view.toolbar.topUp
}
