// The hot-key plug-in's native side: the "hotkey_manager" channel over the X11 key grabs.
#include "linux/runner/x11/x11_hot_key_plugin.h"

#include <QtGlobal>

// X11 last: its macros (None, KeyPress, Bool, ...) would break Qt's headers.
#include <X11/keysym.h>

namespace mivra {

// Calls come in on one channel and key events go out on the other. A null grabber is accepted: the
// call handler is installed all the same, so calls still get an answer.
X11HotKeyPlugin::X11HotKeyPlugin(engine::BinaryMessenger* messenger, std::unique_ptr<X11HotKeyGrabber> grabber)
    : m_channel(messenger, kName), m_events(messenger, std::string(kName) + "/events"), m_grabber(std::move(grabber)) {
    m_channel.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
        handle(call, std::move(r));
    });
    if (m_grabber)
        m_grabber->setEventHandler([this](int id, bool pressed) {
            // The grabber knows hot keys by number only; this map turns the number back into the
            // caller's identifier, and an event for a number without an entry is dropped.
            auto it = m_identifiers.find(id);
            if (it == m_identifiers.end()) return;
            m_events.invokeMethod(pressed ? "onKeyDown" : "onKeyUp", engine::EncodableMap{{"identifier", it->second}});
        });
}

// The call handler captures this, so it is detached before the members it uses are destroyed.
X11HotKeyPlugin::~X11HotKeyPlugin() {
    m_channel.setMethodCallHandler(nullptr);
}

unsigned long X11HotKeyPlugin::keysymOf(int64_t key) {
    constexpr int64_t kPlaneSpecial = int64_t(1) << 32;
    const bool character = key >= 0 && key <= 0x10FFFF;
    // For example, 0x61 (a) stays 0x61, while 0x20AC (the euro sign) becomes 0x010020AC.
    if (character) {
        // Latin-1 keysyms equal their code points; every other character has a Unicode keysym.
        if ((key >= 0x20 && key <= 0x7E) || (key >= 0xA0 && key <= 0xFF)) return (unsigned long)key;
        return 0x01000000UL + (unsigned long)key;
    }
    // The keys the capture field produces that type no character (Fn has no keysym).
    static const std::map<int64_t, unsigned long> kNamed{
        {0x08, XK_BackSpace}, {0x09, XK_Tab},   {0x0D, XK_Return}, {0x1B, XK_Escape},  {0x7F, XK_Delete},
        {0x301, XK_Down},     {0x302, XK_Left}, {0x303, XK_Right}, {0x304, XK_Up},     {0x305, XK_End},
        {0x306, XK_Home},     {0x307, XK_Next}, {0x308, XK_Prior}, {0x407, XK_Insert}, {0x104, XK_Caps_Lock},
        {0x801, XK_F1},       {0x802, XK_F2},   {0x803, XK_F3},    {0x804, XK_F4},     {0x805, XK_F5},
        {0x806, XK_F6},       {0x807, XK_F7},   {0x808, XK_F8},    {0x809, XK_F9},     {0x80A, XK_F10},
        {0x80B, XK_F11},      {0x80C, XK_F12},  {0x80D, XK_F13},   {0x80E, XK_F14},    {0x80F, XK_F15},
        {0x810, XK_F16},      {0x811, XK_F17},  {0x812, XK_F18},   {0x813, XK_F19},    {0x814, XK_F20},
        {0x815, XK_F21},      {0x816, XK_F22},  {0x817, XK_F23},   {0x818, XK_F24},
    };
    // Taking off 2^32 leaves the table's number: 0x100000301 gives 0x301, the Down key. A number
    // that is not in the table yields 0, which grab() refuses with NoKeyCode and, unlike a keysym
    // no key types at present, does not keep as wanted.
    auto it = kNamed.find(key - kPlaneSpecial);
    return it == kNamed.end() ? 0 : it->second;
}

void X11HotKeyPlugin::registerWith(engine::Engine& engine, std::shared_ptr<X11Connection> connection) {
    // Checked before a grabber is made, so a repeated call selects no X events and adds no second
    // handler to the connection.
    if (engine.plugins()->find(kName)) return;
    auto grabber = connection ? std::make_unique<X11HotKeyGrabber>(std::move(connection)) : nullptr;
    if (!grabber) qWarning("No X11 display: the Show/Hide hot key is not available");
    engine.plugins()->add(std::make_unique<X11HotKeyPlugin>(engine.messenger(), std::move(grabber)));
}

void X11HotKeyPlugin::handle(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    if (call.method == "unregisterAll") {
        // Succeeds without a display too, as there is nothing to release. m_nextId keeps counting,
        // so numbers are not reused after this.
        if (m_grabber) m_grabber->ungrabAll();
        m_identifiers.clear();
        return result->success(true);
    }
    if (call.method != "register") return result->notImplemented();
    const auto* identifier = call.arguments.find("identifier");
    const auto* key = call.arguments.find("key");
    const auto* modifiers = call.arguments.find("modifiers");
    // The types are checked here because the getIf() results below are dereferenced without
    // another test.
    if (!identifier || !identifier->is<std::string>() || !key || !key->is<int64_t>() || !modifiers ||
        !modifiers->is<engine::EncodableList>())
        return result->error("INVALID_ARGUMENT", "Expected {identifier, key, modifiers}");
    if (!m_grabber) return result->error("NO_DISPLAY", "No X11 display to grab keys on");
    unsigned bits = 0;
    // Entries that are not strings and unknown names are skipped, and a repeated name changes
    // nothing. Meta with shift gives 8 | 2 = 10, which the grabber turns into ControlMask |
    // ShiftMask.
    for (const auto& m : *modifiers->getIf<engine::EncodableList>()) {
        const std::string* name = m.getIf<std::string>();
        if (!name) continue;
        if (*name == "control") bits |= X11HotKeyGrabber::kControl;
        if (*name == "shift") bits |= X11HotKeyGrabber::kShift;
        if (*name == "alt") bits |= X11HotKeyGrabber::kAlt;
        if (*name == "meta") bits |= X11HotKeyGrabber::kMeta;
    }
    // A number is used up even when the grab fails. Registering the same identifier again gets a
    // new number and leaves the earlier grab in place.
    const int id = m_nextId++;
    // NoKeyCode derives from std::runtime_error, so it has to be caught before std::exception;
    // otherwise a waiting grab would be answered as GRAB_FAILED and its later presses would find
    // no identifier.
    try {
        m_grabber->grab(id, keysymOf(*key->getIf<int64_t>()), bits);
    } catch (const X11HotKeyGrabber::NoKeyCode& e) {
        // The grab waits for a keyboard layout that has the key: its presses are reported under this identifier.
        m_identifiers[id] = *identifier->getIf<std::string>();
        return result->error("NO_KEY_CODE", e.what());
    } catch (const std::exception& e) {
        return result->error("GRAB_FAILED", e.what());
    }
    m_identifiers[id] = *identifier->getIf<std::string>();
    result->success(true);
}

}  // namespace mivra
