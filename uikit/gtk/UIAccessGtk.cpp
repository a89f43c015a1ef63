// Screen readers on GTK. The kit draws its controls on one canvas, so nothing
// of them reaches a screen reader by itself: the canvas is a drawing area of
// its own type whose accessible object (ATK, which GTK's bridge carries to
// AT-SPI) has one child per control the player can read or use, in layout
// order. Each child tells its control's role, name and state; buttons and
// options can be pressed through AtkAction, a progress bar gives its value
// through AtkValue. The edit box is a real GtkEntry with its own accessible
// object: it only takes its name from the kit. Changes are announced as they
// happen (focus, checked, shown, name, value), as GTK's own widgets do.

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "UIInternalGtk.h"
#include "UIManager.h"

using namespace uikit;

namespace {

const char kCanvasWindowKey[] = "orvane-kit-window";      // the canvas's HWND
const char kCanvasAccessibleKey[] = "orvane-accessible";  // its accessible, once made

// --- the accessible object of one control ---------------------------------------------

struct ControlAccessible {
    AtkObject parent;
    CControlUI* control;  // null once the control is gone
    HWND hwnd;
};
struct ControlAccessibleClass {
    AtkObjectClass parent_class;
};

// Buttons and options: the same, with the press action.
struct ButtonAccessible {
    ControlAccessible parent;
};
struct ButtonAccessibleClass {
    ControlAccessibleClass parent_class;
};

// Progress bars: the same, with the value.
struct ProgressAccessible {
    ControlAccessible parent;
};
struct ProgressAccessibleClass {
    ControlAccessibleClass parent_class;
};

void ControlComponentInit(AtkComponentIface* iface);
void ButtonActionInit(AtkActionIface* iface);
void ProgressValueInit(AtkValueIface* iface);

G_DEFINE_TYPE_WITH_CODE(ControlAccessible, control_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, ControlComponentInit))
G_DEFINE_TYPE_WITH_CODE(ButtonAccessible, button_accessible, control_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, ButtonActionInit))
G_DEFINE_TYPE_WITH_CODE(ProgressAccessible, progress_accessible, control_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, ProgressValueInit))

ControlAccessible* AsControl(gpointer object)
{
    return reinterpret_cast<ControlAccessible*>(object);
}

// Every control's accessible object that exists, holding one reference.
std::map<const CControlUI*, AtkObject*> g_accessibles;

CPaintManagerUI* ManagerOf(HWND hwnd)
{
    WindowRec* rec = FindRec(hwnd);
    return rec ? rec->manager : nullptr;
}

// The controls the canvas presents: all but decoration and the edit boxes
// (whose entries present themselves), hidden ones included (not showing), so
// that a child keeps its place while the window changes.
std::vector<CControlUI*> PresentedControls(HWND hwnd)
{
    std::vector<CControlUI*> out;
    CPaintManagerUI* manager = ManagerOf(hwnd);
    if (!manager)
        return out;
    for (CControlUI* control : manager->GetControls()) {
        UIAccessRole role = control->GetAccessRole();
        if (role != UIAccessRole::Decoration && role != UIAccessRole::Entry)
            out.push_back(control);
    }
    return out;
}

AtkRole AtkRoleOf(UIAccessRole role)
{
    switch (role) {
    case UIAccessRole::Label:
        return ATK_ROLE_LABEL;
    case UIAccessRole::PushButton:
        return ATK_ROLE_PUSH_BUTTON;
    case UIAccessRole::RadioButton:
        return ATK_ROLE_RADIO_BUTTON;
    case UIAccessRole::CheckBox:
        return ATK_ROLE_CHECK_BOX;
    case UIAccessRole::ProgressBar:
        return ATK_ROLE_PROGRESS_BAR;
    case UIAccessRole::Entry:
        return ATK_ROLE_ENTRY;
    case UIAccessRole::Decoration:
        break;
    }
    return ATK_ROLE_UNKNOWN;
}

AtkObject* CanvasAccessibleIfMade(HWND hwnd)
{
    WindowRec* rec = FindRec(hwnd);
    if (!rec || !rec->canvas)
        return nullptr;
    return static_cast<AtkObject*>(g_object_get_data(G_OBJECT(rec->canvas), kCanvasAccessibleKey));
}

// The control's accessible object, made on first use (borrowed reference).
AtkObject* AccessibleFor(HWND hwnd, CControlUI* control)
{
    auto it = g_accessibles.find(control);
    if (it != g_accessibles.end())
        return it->second;
    WindowRec* rec = FindRec(hwnd);
    if (!rec || !rec->canvas)
        return nullptr;
    UIAccessRole role = control->GetAccessRole();
    GType type = role == UIAccessRole::ProgressBar ? progress_accessible_get_type()
                 : role == UIAccessRole::PushButton || role == UIAccessRole::RadioButton ||
                         role == UIAccessRole::CheckBox
                     ? button_accessible_get_type()
                     : control_accessible_get_type();
    auto* object = static_cast<AtkObject*>(g_object_new(type, nullptr));
    AsControl(object)->control = control;
    AsControl(object)->hwnd = hwnd;
    atk_object_initialize(object, nullptr);
    atk_object_set_role(object, AtkRoleOf(role));
    atk_object_set_name(object, control->GetAccessibleName().c_str());
    atk_object_set_parent(object, gtk_widget_get_accessible(rec->canvas));
    g_accessibles[control] = object;
    return object;
}

// The GtkEntry's own accessible object takes the edit box's name (the
// window's prompt) and points at the label that gives it.
void NameEntry(HWND hwnd, CEditUI* edit)
{
    auto* entry = static_cast<GtkWidget*>(edit->SystemEntry());
    if (!entry)
        return;
    AtkObject* object = gtk_widget_get_accessible(entry);
    atk_object_set_name(object, edit->GetAccessibleName().c_str());
    if (CControlUI* label = edit->GetLabelledBy())
        if (AtkObject* labelObject = AccessibleFor(hwnd, label)) {
            atk_object_add_relationship(object, ATK_RELATION_LABELLED_BY, labelObject);
            atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, object);
        }
}

const char* ObjectName(AtkObject* object)
{
    const char* name = atk_object_get_name(object);
    return name ? name : "";
}

// --- AtkObject --------------------------------------------------------------------------

gint ControlIndexInParent(AtkObject* object)
{
    ControlAccessible* self = AsControl(object);
    std::vector<CControlUI*> controls = PresentedControls(self->hwnd);
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i] == self->control)
            return static_cast<gint>(i);
    return -1;
}

AtkStateSet* ControlRefStateSet(AtkObject* object)
{
    ControlAccessible* self = AsControl(object);
    AtkStateSet* states = atk_state_set_new();
    WindowRec* rec = FindRec(self->hwnd);
    CControlUI* control = self->control;
    if (!control || !rec || !rec->manager) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    if (control->IsVisible()) {
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
        if (rec->canvas && gtk_widget_get_mapped(rec->canvas))
            atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    if (control->IsFocusable()) {
        atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
        if (rec->manager->GetFocus() == control)
            atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    }
    if (auto* option = dynamic_cast<COptionUI*>(control)) {
        atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
        if (option->IsSelected())
            atk_state_set_add_state(states, ATK_STATE_CHECKED);
    }
    if (control->GetAccessRole() == UIAccessRole::Label)
        atk_state_set_add_state(states, ATK_STATE_MULTI_LINE);
    if (control->GetAccessRole() == UIAccessRole::ProgressBar)
        atk_state_set_add_state(states, ATK_STATE_HORIZONTAL);
    return states;
}

// The label that names the control, the controls a label names, and the
// other options of a group.
AtkRelationSet* ControlRefRelationSet(AtkObject* object)
{
    ControlAccessible* self = AsControl(object);
    AtkRelationSet* relations = atk_relation_set_new();
    CPaintManagerUI* manager = ManagerOf(self->hwnd);
    CControlUI* control = self->control;
    if (!control || !manager)
        return relations;
    if (CControlUI* label = control->GetLabelledBy())
        if (AtkObject* target = AccessibleFor(self->hwnd, label))
            atk_relation_set_add_relation_by_type(relations, ATK_RELATION_LABELLED_BY, target);
    for (CControlUI* other : manager->GetControls()) {
        if (other->GetLabelledBy() != control)
            continue;
        AtkObject* target = nullptr;
        if (auto* edit = dynamic_cast<CEditUI*>(other)) {
            if (auto* entry = static_cast<GtkWidget*>(edit->SystemEntry()))
                target = gtk_widget_get_accessible(entry);
        } else {
            target = AccessibleFor(self->hwnd, other);
        }
        if (target)
            atk_relation_set_add_relation_by_type(relations, ATK_RELATION_LABEL_FOR, target);
    }
    if (auto* option = dynamic_cast<COptionUI*>(control))
        for (COptionUI* member : manager->GetOptionGroup(option->GetGroup()))
            if (AtkObject* target = AccessibleFor(self->hwnd, member))
                atk_relation_set_add_relation_by_type(relations, ATK_RELATION_MEMBER_OF, target);
    return relations;
}

void control_accessible_init(ControlAccessible* self)
{
    self->control = nullptr;
    self->hwnd = nullptr;
}

void control_accessible_class_init(ControlAccessibleClass* klass)
{
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_index_in_parent = ControlIndexInParent;
    atk->ref_state_set = ControlRefStateSet;
    atk->ref_relation_set = ControlRefRelationSet;
}

void button_accessible_init(ButtonAccessible*) {}
void button_accessible_class_init(ButtonAccessibleClass*) {}
void progress_accessible_init(ProgressAccessible*) {}
void progress_accessible_class_init(ProgressAccessibleClass*) {}

// --- AtkComponent: where the control is -------------------------------------------------

void ControlGetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                       AtkCoordType coordType)
{
    ControlAccessible* self = AsControl(component);
    *x = *y = *width = *height = -1;
    WindowRec* rec = FindRec(self->hwnd);
    if (!self->control || !rec || !rec->canvas || !gtk_widget_get_realized(rec->canvas))
        return;
    const RECT& rc = self->control->GetPos();
    // The canvas is the parent; the window and the screen are further out.
    gint originX = 0, originY = 0;
    if (coordType == ATK_XY_WINDOW)
        gtk_widget_translate_coordinates(rec->canvas, rec->window, 0, 0, &originX, &originY);
    else if (coordType == ATK_XY_SCREEN)
        gdk_window_get_origin(gtk_widget_get_window(rec->canvas), &originX, &originY);
    *x = originX + rc.left;
    *y = originY + rc.top;
    *width = rc.right - rc.left;
    *height = rc.bottom - rc.top;
}

gboolean ControlGrabFocus(AtkComponent* component)
{
    ControlAccessible* self = AsControl(component);
    CPaintManagerUI* manager = ManagerOf(self->hwnd);
    if (!self->control || !manager || !self->control->IsVisible() || !self->control->IsFocusable())
        return FALSE;
    manager->SetFocus(self->control);
    return TRUE;
}

void ControlComponentInit(AtkComponentIface* iface)
{
    iface->get_extents = ControlGetExtents;
    iface->grab_focus = ControlGrabFocus;
}

// --- AtkAction: press ---------------------------------------------------------------------

// A press from a screen reader runs from the main loop, not inside its call:
// the answer goes back at once, and a press that opens a question (a modal
// loop) does not hold the reader's request open.
gboolean PressLater(gpointer data)
{
    ControlAccessible* self = AsControl(data);
    if (self->control && IsWindow(self->hwnd) && self->control->IsVisible())
        if (auto* button = dynamic_cast<CButtonUI*>(self->control))
            button->Activate();
    g_object_unref(data);
    return G_SOURCE_REMOVE;
}

gboolean ButtonDoAction(AtkAction* action, gint index)
{
    ControlAccessible* self = AsControl(action);
    if (index != 0 || !self->control || !self->control->IsVisible())
        return FALSE;
    g_idle_add(PressLater, g_object_ref(action));
    return TRUE;
}

gint ButtonGetNActions(AtkAction*)
{
    return 1;
}

const gchar* ButtonGetName(AtkAction*, gint index)
{
    return index == 0 ? "click" : nullptr;
}

void ButtonActionInit(AtkActionIface* iface)
{
    iface->do_action = ButtonDoAction;
    iface->get_n_actions = ButtonGetNActions;
    iface->get_name = ButtonGetName;
}

// --- AtkValue: the progress -----------------------------------------------------------------

CProgressUI* ProgressOf(AtkValue* value)
{
    return dynamic_cast<CProgressUI*>(AsControl(value)->control);
}

void SetDouble(GValue* value, double number)
{
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, number);
}

void ProgressGetCurrent(AtkValue* value, GValue* out)
{
    CProgressUI* progress = ProgressOf(value);
    SetDouble(out, progress ? progress->GetValue() : 0);
}
void ProgressGetMaximum(AtkValue* value, GValue* out)
{
    CProgressUI* progress = ProgressOf(value);
    SetDouble(out, progress ? progress->GetMaxValue() : 0);
}
void ProgressGetMinimum(AtkValue* value, GValue* out)
{
    CProgressUI* progress = ProgressOf(value);
    SetDouble(out, progress ? progress->GetMinValue() : 0);
}
void ProgressGetIncrement(AtkValue*, GValue* out)
{
    SetDouble(out, 1);
}

void ProgressGetValueAndText(AtkValue* value, gdouble* current, gchar** text)
{
    CProgressUI* progress = ProgressOf(value);
    if (current)
        *current = progress ? progress->GetValue() : 0;
    if (text)
        *text = progress ? g_strdup(progress->GetAccessibleValueText().c_str()) : nullptr;
}

AtkRange* ProgressGetRange(AtkValue* value)
{
    CProgressUI* progress = ProgressOf(value);
    if (!progress)
        return nullptr;
    return atk_range_new(progress->GetMinValue(), progress->GetMaxValue(), nullptr);
}

void ProgressValueInit(AtkValueIface* iface)
{
    iface->get_current_value = ProgressGetCurrent;
    iface->get_maximum_value = ProgressGetMaximum;
    iface->get_minimum_value = ProgressGetMinimum;
    iface->get_minimum_increment = ProgressGetIncrement;
    iface->get_value_and_text = ProgressGetValueAndText;
    iface->get_range = ProgressGetRange;
}

// --- the canvas and its accessible object ---------------------------------------------------

struct KitCanvas {
    GtkDrawingArea parent;
};
struct KitCanvasClass {
    GtkDrawingAreaClass parent_class;
};
struct CanvasAccessible {
    GtkWidgetAccessible parent;
};
struct CanvasAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};

G_DEFINE_TYPE(CanvasAccessible, canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE(KitCanvas, kit_canvas, GTK_TYPE_DRAWING_AREA)

HWND CanvasWindow(AtkObject* object)
{
    GtkWidget* canvas = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    return canvas ? static_cast<HWND>(g_object_get_data(G_OBJECT(canvas), kCanvasWindowKey)) : nullptr;
}

gint CanvasGetNChildren(AtkObject* object)
{
    return static_cast<gint>(PresentedControls(CanvasWindow(object)).size());
}

AtkObject* CanvasRefChild(AtkObject* object, gint index)
{
    HWND hwnd = CanvasWindow(object);
    std::vector<CControlUI*> controls = PresentedControls(hwnd);
    if (index < 0 || static_cast<size_t>(index) >= controls.size())
        return nullptr;
    AtkObject* child = AccessibleFor(hwnd, controls[static_cast<size_t>(index)]);
    return child ? static_cast<AtkObject*>(g_object_ref(child)) : nullptr;
}

void CanvasInitialize(AtkObject* object, gpointer data)
{
    ATK_OBJECT_CLASS(canvas_accessible_parent_class)->initialize(object, data);
    atk_object_set_role(object, ATK_ROLE_PANEL);
    // Changes are announced only once a reader has asked for the canvas.
    g_object_set_data(G_OBJECT(data), kCanvasAccessibleKey, object);
}

void canvas_accessible_init(CanvasAccessible*) {}

void canvas_accessible_class_init(CanvasAccessibleClass* klass)
{
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->initialize = CanvasInitialize;
    atk->get_n_children = CanvasGetNChildren;
    atk->ref_child = CanvasRefChild;
}

void kit_canvas_init(KitCanvas*) {}

void kit_canvas_class_init(KitCanvasClass* klass)
{
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), canvas_accessible_get_type());
}

void AnnounceState(AtkObject* object, AtkStateType state, bool on)
{
    atk_object_notify_state_change(object, state, on ? TRUE : FALSE);
}

}  // namespace

namespace uikit {

GtkWidget* NewCanvas()
{
    return GTK_WIDGET(g_object_new(kit_canvas_get_type(), nullptr));
}

void SetCanvasWindow(GtkWidget* canvas, HWND hWnd)
{
    g_object_set_data(G_OBJECT(canvas), kCanvasWindowKey, hWnd);
}

void SetAccessibleControls(HWND hWnd, CPaintManagerUI* manager)
{
    if (WindowRec* rec = FindRec(hWnd))
        rec->manager = manager;
}

void AccessibleChanged(HWND hWnd, CControlUI* control, UIAccessChange change)
{
    if (!control) {
        // A layout was loaded: the entries take their names, and a reader
        // already looking at the canvas hears of the new children.
        CPaintManagerUI* manager = ManagerOf(hWnd);
        if (!manager)
            return;
        for (CControlUI* c : manager->GetControls())
            if (auto* edit = dynamic_cast<CEditUI*>(c))
                NameEntry(hWnd, edit);
        if (AtkObject* canvas = CanvasAccessibleIfMade(hWnd)) {
            std::vector<CControlUI*> controls = PresentedControls(hWnd);
            for (size_t i = 0; i < controls.size(); ++i)
                g_signal_emit_by_name(canvas, "children-changed::add", static_cast<guint>(i),
                                      AccessibleFor(hWnd, controls[i]));
        }
        return;
    }
    if (auto* edit = dynamic_cast<CEditUI*>(control)) {
        if (change == UIAccessChange::Name)
            NameEntry(hWnd, edit);
        return;  // the entry announces its own focus and visibility
    }
    auto it = g_accessibles.find(control);
    AtkObject* object = it == g_accessibles.end() ? nullptr : it->second;
    // A reader that has the canvas learns of the focused control even if it
    // never asked for that child before.
    if (!object && change == UIAccessChange::Focus && CanvasAccessibleIfMade(hWnd) &&
        control->GetAccessRole() != UIAccessRole::Decoration)
        object = AccessibleFor(hWnd, control);
    if (!object)
        return;
    CPaintManagerUI* manager = ManagerOf(hWnd);
    switch (change) {
    case UIAccessChange::Name: {
        std::string name = control->GetAccessibleName();
        if (name != ObjectName(object))
            atk_object_set_name(object, name.c_str());
        break;
    }
    case UIAccessChange::Shown:
        AnnounceState(object, ATK_STATE_VISIBLE, control->IsVisible());
        AnnounceState(object, ATK_STATE_SHOWING, control->IsVisible());
        break;
    case UIAccessChange::Checked:
        if (auto* option = dynamic_cast<COptionUI*>(control))
            AnnounceState(object, ATK_STATE_CHECKED, option->IsSelected());
        break;
    case UIAccessChange::Value:
        if (auto* progress = dynamic_cast<CProgressUI*>(control)) {
            g_object_notify(G_OBJECT(object), "accessible-value");
            g_signal_emit_by_name(object, "value-changed", static_cast<gdouble>(progress->GetValue()),
                                  progress->GetAccessibleValueText().c_str());
        }
        break;
    case UIAccessChange::Focus:
        AnnounceState(object, ATK_STATE_FOCUSED, manager && manager->GetFocus() == control);
        break;
    }
}

void AccessibleWindowChanged(HWND hWnd)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec || !rec->manager || !rec->window)
        return;
    AtkObject* window = gtk_widget_get_accessible(rec->window);
    CControlUI* message = rec->manager->GetAlertMessage();
    atk_object_set_role(window, message ? ATK_ROLE_ALERT : ATK_ROLE_FRAME);
    std::string description = message ? message->GetText() : std::string();
    const char* before = atk_object_get_description(window);
    if (description != (before ? before : ""))
        atk_object_set_description(window, description.c_str());
}

void ForgetAccessible(CControlUI* control)
{
    auto it = g_accessibles.find(control);
    if (it == g_accessibles.end())
        return;
    AtkObject* object = it->second;
    g_accessibles.erase(it);
    AsControl(object)->control = nullptr;
    AnnounceState(object, ATK_STATE_DEFUNCT, true);
    g_object_unref(object);
}

}  // namespace uikit
