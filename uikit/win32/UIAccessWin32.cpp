// Screen readers on Windows (MSAA). The kit draws its controls on the window's
// canvas, so nothing of them reaches a reader by itself: the window answers
// WM_GETOBJECT for its client area with an IAccessible of the kit's own whose
// children are the controls the player can read or use, in layout order, as
// simple elements (child ids 1..n). Each child tells its control's role, name,
// state, value and place; buttons and options are pressed through
// accDoDefaultAction. The edit box is a real EDIT control, which a reader also
// finds as a window of its own; among the children it carries the name the
// kit gives it (an EDIT would take its name from a label window, and the kit
// draws its labels). The frame around the client area is the system's own
// object (CreateStdAccessibleObject). Changes are announced as they happen
// with NotifyWinEvent (focus, state, value, name, shown), as the system's own
// controls do.

#include <windows.h>

#include <oleacc.h>

#include <map>
#include <string>
#include <vector>

#include "UIInternalWin32.h"
#include "UIManager.h"
#include "WideText.h"

using namespace uikit;

namespace {

class ClientAccessible;

// What each kit window's screen reader side knows: its controls, and its
// client object once a reader asked for it (holding one reference).
struct WindowAccess {
    CPaintManagerUI* manager = nullptr;
    ClientAccessible* client = nullptr;
};
// Kit windows live on the program's main thread, and so do the calls that
// readers make to their objects (COM delivers them through that thread's
// message loop): no lock.
std::map<HWND, WindowAccess> g_windows;

CPaintManagerUI* ManagerOf(HWND hwnd)
{
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second.manager;
}

// The controls presented as children: all but decoration, hidden ones
// included (invisible), so that a child keeps its id while the window changes.
std::vector<CControlUI*> PresentedControls(HWND hwnd)
{
    std::vector<CControlUI*> out;
    if (CPaintManagerUI* manager = ManagerOf(hwnd))
        for (CControlUI* control : manager->GetControls())
            if (control->GetAccessRole() != UIAccessRole::Decoration)
                out.push_back(control);
    return out;
}

// The control's child id; 0 (the window itself) for a control not presented.
LONG ChildIdOf(HWND hwnd, const CControlUI* control)
{
    std::vector<CControlUI*> controls = PresentedControls(hwnd);
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i] == control)
            return static_cast<LONG>(i + 1);
    return CHILDID_SELF;
}

LONG RoleOf(UIAccessRole role)
{
    switch (role) {
    case UIAccessRole::Label:
        return ROLE_SYSTEM_STATICTEXT;
    case UIAccessRole::PushButton:
        return ROLE_SYSTEM_PUSHBUTTON;
    case UIAccessRole::RadioButton:
        return ROLE_SYSTEM_RADIOBUTTON;
    case UIAccessRole::CheckBox:
        return ROLE_SYSTEM_CHECKBUTTON;
    case UIAccessRole::ProgressBar:
        return ROLE_SYSTEM_PROGRESSBAR;
    case UIAccessRole::Entry:
        return ROLE_SYSTEM_TEXT;
    case UIAccessRole::Decoration:
        break;
    }
    return ROLE_SYSTEM_GRAPHIC;
}

// A text as the reader takes it; S_FALSE and no string for an empty one.
HRESULT GiveText(const std::string& utf8, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (utf8.empty())
        return S_FALSE;
    *out = SysAllocString(WideFromUtf8(utf8).c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT GiveNumber(LONG number, VARIANT* out)
{
    if (!out)
        return E_POINTER;
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = number;
    return S_OK;
}

HRESULT GiveNothing(VARIANT* out)
{
    if (!out)
        return E_POINTER;
    VariantInit(out);
    return S_FALSE;
}

std::string WindowTitle(HWND hwnd)
{
    int length = GetWindowTextLengthW(hwnd);
    std::wstring title(static_cast<size_t>(length) + 1, L'\0');
    title.resize(static_cast<size_t>(GetWindowTextW(hwnd, &title[0], length + 1)));
    return Utf8FromWide(title.c_str());
}

// The message a press from a reader is posted with: the press runs from the
// window's message loop, not inside the reader's call, so the answer goes back
// at once and a press that opens a question (a modal loop) does not hold the
// reader's call open. lParam: the control.
UINT PressMessage()
{
    static const UINT message = RegisterWindowMessageW(L"OrvaneKitAccessiblePress");
    return message;
}

// The client area of one kit window as a screen reader sees it. It holds the
// window handle only: every answer is read from the window's controls as they
// are then, and once the window is gone every call says so.
class ClientAccessible final : public IAccessible
{
public:
    explicit ClientAccessible(HWND hwnd) : m_hwnd(hwnd) {}
    ClientAccessible(const ClientAccessible&) = delete;
    ClientAccessible& operator=(const ClientAccessible&) = delete;

    void Disconnect() { m_hwnd = nullptr; }

    // --- IUnknown ---
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, __uuidof(IAccessible))) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&m_refs);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    // --- IDispatch: readers call IAccessible's methods themselves ---
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        return E_NOTIMPL;
    }

    // --- IAccessible ---
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override
    {
        if (!parent)
            return E_POINTER;
        *parent = nullptr;
        if (!Live())
            return RPC_E_DISCONNECTED;
        // The window's frame, as the system presents it.
        return CreateStdAccessibleObject(m_hwnd, OBJID_WINDOW, IID_IDispatch,
                                         reinterpret_cast<void**>(parent));
    }

    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        if (!Live())
            return RPC_E_DISCONNECTED;
        *count = static_cast<long>(PresentedControls(m_hwnd).size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT id, IDispatch** child) override
    {
        if (!child)
            return E_POINTER;
        *child = nullptr;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        if (!control) {
            *child = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return S_FALSE;  // a simple element: its parent answers for it
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT id, BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        return GiveText(control ? control->GetAccessibleName() : WindowTitle(m_hwnd), name);
    }

    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT id, BSTR* value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        if (!control)
            return S_FALSE;
        // The progress as a percentage, the edit box's text.
        if (control->GetAccessRole() == UIAccessRole::Entry)
            return GiveText(control->GetText(), value);
        return GiveText(control->GetAccessibleValueText(), value);
    }

    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT id, BSTR* description) override
    {
        if (!description)
            return E_POINTER;
        *description = nullptr;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        if (control)
            return S_FALSE;
        // An alert is described by its message.
        CControlUI* message = ManagerOf(m_hwnd)->GetAlertMessage();
        return GiveText(message ? message->GetText() : std::string(), description);
    }

    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT id, VARIANT* role) override
    {
        if (!role)
            return E_POINTER;
        VariantInit(role);
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        if (control)
            return GiveNumber(RoleOf(control->GetAccessRole()), role);
        return GiveNumber(ManagerOf(m_hwnd)->GetAlertMessage() ? ROLE_SYSTEM_ALERT : ROLE_SYSTEM_DIALOG,
                          role);
    }

    HRESULT STDMETHODCALLTYPE get_accState(VARIANT id, VARIANT* state) override
    {
        if (!state)
            return E_POINTER;
        VariantInit(state);
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        LONG states = 0;
        if (!IsWindowVisible(m_hwnd))
            states |= STATE_SYSTEM_INVISIBLE;
        if (!control) {
            states |= STATE_SYSTEM_FOCUSABLE;
            if (GetFocus() == m_hwnd)
                states |= STATE_SYSTEM_FOCUSED;
            return GiveNumber(states, state);
        }
        if (!control->IsVisible())
            states |= STATE_SYSTEM_INVISIBLE;
        if (control->IsFocusable()) {
            states |= STATE_SYSTEM_FOCUSABLE;
            if (ManagerOf(m_hwnd)->GetFocus() == control)
                states |= STATE_SYSTEM_FOCUSED;
        }
        if (auto* option = dynamic_cast<COptionUI*>(control))
            if (option->IsSelected())
                states |= STATE_SYSTEM_CHECKED;
        const UIAccessRole role = control->GetAccessRole();
        if (role == UIAccessRole::Label || role == UIAccessRole::ProgressBar)
            states |= STATE_SYSTEM_READONLY;
        return GiveNumber(states, state);
    }

    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override
    {
        return GiveText(std::string(), help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override
    {
        if (file)
            *file = nullptr;
        if (topic)
            *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* shortcut) override
    {
        return GiveText(std::string(), shortcut);
    }

    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override
    {
        if (!focus)
            return E_POINTER;
        VariantInit(focus);
        if (!Live())
            return RPC_E_DISCONNECTED;
        // Only while the window (or its edit box) has the keyboard.
        HWND keyboard = GetFocus();
        if (keyboard != m_hwnd && (!keyboard || GetParent(keyboard) != m_hwnd))
            return S_FALSE;
        CControlUI* control = ManagerOf(m_hwnd)->GetFocus();
        return GiveNumber(control ? ChildIdOf(m_hwnd, control) : CHILDID_SELF, focus);
    }

    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override { return GiveNothing(selection); }

    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT id, BSTR* action) override
    {
        if (!action)
            return E_POINTER;
        *action = nullptr;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        if (!dynamic_cast<CButtonUI*>(control))
            return S_FALSE;
        // The system's words for its own buttons' actions.
        if (auto* option = dynamic_cast<COptionUI*>(control))
            return GiveText(option->GetGroup().empty() && option->IsSelected() ? "Uncheck" : "Check", action);
        return GiveText("Press", action);
    }

    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT id) override
    {
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        if (flags != SELFLAG_TAKEFOCUS)
            return E_INVALIDARG;  // nothing here is selected but by pressing
        if (!control) {
            ::SetFocus(m_hwnd);
            return S_OK;
        }
        if (!control->IsVisible() || !control->IsFocusable())
            return S_FALSE;
        ManagerOf(m_hwnd)->SetFocus(control);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT id) override
    {
        if (!left || !top || !width || !height)
            return E_POINTER;
        *left = *top = *width = *height = 0;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        RECT client;
        GetClientRect(m_hwnd, &client);
        RECT rc = client;
        if (control) {
            // Layout pixels in the window's device pixels.
            const RECT& pos = control->GetPos();
            rc = {ToDevice(m_hwnd, pos.left), ToDevice(m_hwnd, pos.top), ToDevice(m_hwnd, pos.right),
                  ToDevice(m_hwnd, pos.bottom)};
        }
        POINT origin{rc.left, rc.top};
        ClientToScreen(m_hwnd, &origin);
        *left = origin.x;
        *top = origin.y;
        *width = rc.right - rc.left;
        *height = rc.bottom - rc.top;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
    {
        if (!end)
            return E_POINTER;
        VariantInit(end);
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(start, &control);
        if (hr != S_OK)
            return hr;
        const LONG count = static_cast<LONG>(PresentedControls(m_hwnd).size());
        const LONG at = control ? start.lVal : CHILDID_SELF;
        LONG to = CHILDID_SELF;
        switch (direction) {
        case NAVDIR_FIRSTCHILD:
            to = at == CHILDID_SELF && count > 0 ? 1 : CHILDID_SELF;
            break;
        case NAVDIR_LASTCHILD:
            to = at == CHILDID_SELF ? count : CHILDID_SELF;
            break;
        case NAVDIR_NEXT:
            to = at != CHILDID_SELF && at < count ? at + 1 : CHILDID_SELF;
            break;
        case NAVDIR_PREVIOUS:
            to = at > 1 ? at - 1 : CHILDID_SELF;
            break;
        default:
            return E_NOTIMPL;  // no spatial navigation
        }
        return to == CHILDID_SELF ? S_FALSE : GiveNumber(to, end);
    }

    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override
    {
        if (!hit)
            return E_POINTER;
        VariantInit(hit);
        if (!Live())
            return RPC_E_DISCONNECTED;
        POINT at{x, y};
        ScreenToClient(m_hwnd, &at);
        RECT client;
        GetClientRect(m_hwnd, &client);
        if (!PtInRect(&client, at))
            return S_FALSE;
        // The topmost shown control under the point: the last in layout order.
        std::vector<CControlUI*> controls = PresentedControls(m_hwnd);
        for (size_t i = controls.size(); i-- > 0;) {
            const RECT& pos = controls[i]->GetPos();
            const RECT rc{ToDevice(m_hwnd, pos.left), ToDevice(m_hwnd, pos.top), ToDevice(m_hwnd, pos.right),
                          ToDevice(m_hwnd, pos.bottom)};
            if (controls[i]->IsVisible() && PtInRect(&rc, at))
                return GiveNumber(static_cast<LONG>(i + 1), hit);
        }
        return GiveNumber(CHILDID_SELF, hit);
    }

    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT id) override
    {
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(id, &control);
        if (hr != S_OK)
            return hr;
        if (!dynamic_cast<CButtonUI*>(control) || !control->IsVisible())
            return DISP_E_MEMBERNOTFOUND;
        return PostMessageW(m_hwnd, PressMessage(), 0, reinterpret_cast<LPARAM>(control)) ? S_OK : E_FAIL;
    }

    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    bool Live() const { return m_hwnd && IsWindow(m_hwnd) && ManagerOf(m_hwnd); }

    // The control a child id names; null for the window itself. S_OK, or the
    // reader's error: the window is gone, or no such child.
    HRESULT Resolve(const VARIANT& id, CControlUI** control) const
    {
        *control = nullptr;
        if (!Live())
            return RPC_E_DISCONNECTED;
        if (id.vt != VT_I4)
            return E_INVALIDARG;
        if (id.lVal == CHILDID_SELF)
            return S_OK;
        std::vector<CControlUI*> controls = PresentedControls(m_hwnd);
        if (id.lVal < 1 || static_cast<size_t>(id.lVal) > controls.size())
            return E_INVALIDARG;
        *control = controls[static_cast<size_t>(id.lVal) - 1];
        return S_OK;
    }

    HWND m_hwnd;
    LONG m_refs = 1;
};

// LresultFromObject marshals the object through COM, which wants the window's
// thread in an apartment; a thread that is in one already keeps it.
void EnsureApartment()
{
    static thread_local bool entered = false;
    if (!entered) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        entered = true;
    }
}

void Announce(DWORD event, HWND hwnd, LONG childId)
{
    NotifyWinEvent(event, hwnd, OBJID_CLIENT, childId);
}

}  // namespace

namespace uikit {

bool AccessibleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (msg == WM_GETOBJECT) {
        // The object id arrives as a 32-bit number in the wider parameter.
        if (static_cast<LONG>(static_cast<DWORD>(lParam)) != OBJID_CLIENT)
            return false;
        auto it = g_windows.find(hWnd);
        if (it == g_windows.end() || !it->second.manager)
            return false;
        EnsureApartment();
        if (!it->second.client)
            it->second.client = new ClientAccessible(hWnd);
        *result = LresultFromObject(__uuidof(IAccessible), wParam, it->second.client);
        return true;
    }
    if (msg == PressMessage()) {
        *result = 0;
        // The control is looked for among the window's before it is touched:
        // it may have gone since the reader pressed it.
        for (CControlUI* control : PresentedControls(hWnd))
            if (control == reinterpret_cast<CControlUI*>(lParam)) {
                if (auto* button = dynamic_cast<CButtonUI*>(control))
                    if (button->IsVisible())
                        button->Activate();
                break;
            }
        return true;
    }
    if (msg == WM_NCDESTROY)
        SetAccessibleControls(hWnd, nullptr);
    return false;
}

void SetAccessibleControls(HWND hWnd, CPaintManagerUI* manager)
{
    if (manager) {
        g_windows[hWnd].manager = manager;
        return;
    }
    auto it = g_windows.find(hWnd);
    if (it == g_windows.end())
        return;
    // A reader that still holds the client object hears that it is gone.
    if (ClientAccessible* client = it->second.client) {
        client->Disconnect();
        client->Release();
    }
    g_windows.erase(it);
}

void AccessibleChanged(HWND hWnd, CControlUI* control, UIAccessChange change)
{
    CPaintManagerUI* manager = ManagerOf(hWnd);
    if (!manager)
        return;
    if (!control) {
        // A layout was loaded: the children are new.
        Announce(EVENT_OBJECT_REORDER, hWnd, CHILDID_SELF);
        return;
    }
    const LONG id = ChildIdOf(hWnd, control);
    if (id == CHILDID_SELF)
        return;
    switch (change) {
    case UIAccessChange::Name:
        Announce(EVENT_OBJECT_NAMECHANGE, hWnd, id);
        break;
    case UIAccessChange::Shown:
        Announce(control->IsVisible() ? EVENT_OBJECT_SHOW : EVENT_OBJECT_HIDE, hWnd, id);
        break;
    case UIAccessChange::Checked:
        Announce(EVENT_OBJECT_STATECHANGE, hWnd, id);
        break;
    case UIAccessChange::Value:
        Announce(EVENT_OBJECT_VALUECHANGE, hWnd, id);
        break;
    case UIAccessChange::Focus:
        // The EDIT control announces its own focus. A control of a window
        // that has the keyboard takes the focus; elsewhere only its state
        // changed.
        if (control->GetAccessRole() == UIAccessRole::Entry)
            break;
        Announce(manager->GetFocus() == control && GetFocus() == hWnd ? EVENT_OBJECT_FOCUS
                                                                      : EVENT_OBJECT_STATECHANGE,
                 hWnd, id);
        break;
    }
}

void AccessibleWindowChanged(HWND hWnd)
{
    CPaintManagerUI* manager = ManagerOf(hWnd);
    if (!manager)
        return;
    Announce(EVENT_OBJECT_DESCRIPTIONCHANGE, hWnd, CHILDID_SELF);
    if (manager->GetAlertMessage() && IsWindowVisible(hWnd))
        Announce(EVENT_SYSTEM_ALERT, hWnd, CHILDID_SELF);
}

void ForgetAccessible(CControlUI*)
{
    // Children are simple elements, looked up by id at each call: a control
    // that is gone is simply no longer among them.
}

}  // namespace uikit
