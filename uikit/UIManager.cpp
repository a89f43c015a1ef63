// The paint manager: skin archive in memory, layouts, pictures, painting and
// the mouse for the controls of one window.

#include <pugixml.hpp>
#include <unzip.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "UIInternal.h"
#include "UIManager.h"

// An archive in memory.
struct ZipBlock {
    // Borrowed, not copied: the bytes must stay valid for as long as pictures or layouts may still
    // be read from the block.
    const unsigned char* data = nullptr;
    size_t size = 0;
};

namespace {

HINSTANCE g_instance = nullptr;

// The skin archive, and the same pictures drawn at twice the resolution for
// windows on displays scaled by 2 or more.
ZipBlock g_zip;
ZipBlock g_zip2x;
// "en/" for a player of English: the pictures with English captions.
std::string g_languageFolder;

// minizip file functions over the archive block.
struct MemFile {
    // One open handle on the archive. Its position never passes size, because MemRead stops at the
    // end and MemSeek refuses to go beyond it.
    const unsigned char* data;
    size_t size;
    size_t pos;
};

voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    // The opaque pointer is the ZipBlock that ReadMember put into funcs; the file name minizip
    // passes is ignored.
    const auto* block = static_cast<const ZipBlock*>(opaque);
    return new MemFile{block->data, block->size, 0};
}
uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* f = static_cast<MemFile*>(stream);
    // Bytes left, 0 at the end. With size 100 and pos 90, a request for 32 copies 10 and returns
    // 10, and minizip sees the short count.
    size_t n = f->pos < f->size ? f->size - f->pos : 0;
    if (n > size)
        n = size;
    std::memcpy(buf, f->data + f->pos, n);
    f->pos += n;
    return static_cast<uLong>(n);
}
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}
ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream)
{
    return static_cast<MemFile*>(stream)->pos;
}
long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<MemFile*>(stream);
    ZPOS64_T base;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = f->pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = f->size;
        break;
    default:
        return -1;
    }
    // Compared by subtraction so that base + offset cannot wrap: with size 100, base 90 and offset
    // 20, 90 > 80 fails the seek. Landing exactly on the end is allowed. The offset is unsigned,
    // so a negative one arrives as a huge number and is refused.
    if (offset > f->size || base > f->size - offset)
        return -1;
    f->pos = static_cast<size_t>(base + offset);
    return 0;
}
int ZCALLBACK MemClose(voidpf, voidpf stream)
{
    delete static_cast<MemFile*>(stream);
    return 0;
}
int ZCALLBACK MemError(voidpf, voidpf)
{
    return 0;
}

// Maps a layout element's name, case-sensitively, to a new control; null for an unknown name,
// which LoadLayout then skips.
std::unique_ptr<CControlUI> MakeControl(const char* kind)
{
    if (!std::strcmp(kind, "VerticalLayout"))
        return std::make_unique<CVerticalLayoutUI>();
    if (!std::strcmp(kind, "Text"))
        return std::make_unique<CTextUI>();
    if (!std::strcmp(kind, "Button"))
        return std::make_unique<CButtonUI>();
    if (!std::strcmp(kind, "Option"))
        return std::make_unique<COptionUI>();
    if (!std::strcmp(kind, "Edit"))
        return std::make_unique<CEditUI>();
    if (!std::strcmp(kind, "Progress"))
        return std::make_unique<CProgressUI>();
    if (!std::strcmp(kind, "Control"))
        return std::make_unique<CControlUI>();
    return nullptr;
}

bool Contains(const RECT& rc, int x, int y)
{
    // Right and bottom are outside, so neighbours do not share a pixel: of 0..10 and 10..20, x =
    // 10 belongs to the second only.
    return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
}

void SetBlock(ZipBlock* block, const void* data, unsigned int size)
{
    block->data = static_cast<const unsigned char*>(data);
    // A null pointer and a zero size both end as an empty block, so ReadMember needs to test data
    // alone.
    block->size = data ? size : 0;
    if (!block->size)
        block->data = nullptr;
}

// Opens the archive afresh for each call and unpacks one member whole. On any failure out is left
// empty, never partly filled.
bool ReadMember(const ZipBlock& block, const std::string& name, std::string* out)
{
    out->clear();
    if (!block.data || name.empty())
        return false;
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = MemOpen;
    funcs.zread_file = MemRead;
    funcs.zwrite_file = MemWrite;
    funcs.ztell64_file = MemTell;
    funcs.zseek64_file = MemSeek;
    funcs.zclose_file = MemClose;
    funcs.zerror_file = MemError;
    // The callbacks only read the block; the cast is there because minizip's field is a plain void
    // pointer.
    funcs.opaque = const_cast<ZipBlock*>(&block);
    unzFile zip = unzOpen2_64("skin", &funcs);
    if (!zip)
        return false;
    bool ok = false;
    unz_file_info64 info;
    // The 1 makes the name match case-sensitive. Members of 64 MiB (67,108,864 bytes) or more are
    // refused before any memory is taken, which also keeps the size within the unsigned and int
    // conversions below.
    if (unzLocateFile(zip, name.c_str(), 1) == UNZ_OK &&
        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.uncompressed_size < (64u << 20) && unzOpenCurrentFile(zip) == UNZ_OK) {
        out->resize(static_cast<size_t>(info.uncompressed_size));
        // An empty member is a success with no read, since there is no first byte to point at. A
        // negative error code from minizip cannot equal the size, so it fails the comparison too.
        int n = out->empty() ? 0 : unzReadCurrentFile(zip, &(*out)[0], static_cast<unsigned>(out->size()));
        ok = n == static_cast<int>(out->size());
        if (unzCloseCurrentFile(zip) != UNZ_OK)
            ok = false;  // CRC mismatch
    }
    unzClose(zip);
    if (!ok)
        out->clear();
    return ok;
}

// "00002.bmp" of the skin is "00002@2x.bmp" in the archive of scale 2.
std::string NameAtScale(const std::string& name, int scale)
{
    // Only the last dot counts; a name without one gets the suffix at its end, "logo" becoming
    // "logo@2x".
    const size_t dot = name.rfind('.');
    const size_t at = dot == std::string::npos ? name.size() : dot;
    return name.substr(0, at) + "@" + std::to_string(scale) + "x" + name.substr(at);
}

}  // namespace

// The layouts' font unless a layout names another.
const char kDefaultFont[] = "宋体";
const int kDefaultFontSize = 12;

CPaintManagerUI::CPaintManagerUI() : m_font(uikit::MakeFont(kDefaultFont, kDefaultFontSize)) {}

CPaintManagerUI::~CPaintManagerUI()
{
    // The screen reader side lets go of this manager before the controls it presents are
    // destroyed.
    if (m_hWnd)
        uikit::SetAccessibleControls(m_hWnd, nullptr);
    m_controls.clear();  // edit boxes release their entries first
    for (auto& [name, picture] : m_images)
        ReleasePicture(picture);
    uikit::ReleaseFont(m_font);
}

void CPaintManagerUI::SetInstance(HINSTANCE instance)
{
    g_instance = instance;
}
HINSTANCE CPaintManagerUI::GetInstance()
{
    return g_instance;
}

void CPaintManagerUI::SetResourceZip(const void* data, unsigned int size)
{
    // The archive is shared by the managers of all windows. Pictures a manager has already cached
    // are not read again when the block changes.
    SetBlock(&g_zip, data, size);
}

void CPaintManagerUI::SetResourceZip2x(const void* data, unsigned int size)
{
    SetBlock(&g_zip2x, data, size);
}

void CPaintManagerUI::SetResourceLanguageFolder(const std::string& folder)
{
    // Stored with its slash so that GetImage can simply put it in front of a name. Cache keys
    // include the folder, so a change of language looks pictures up anew.
    g_languageFolder = folder.empty() ? std::string() : folder + "/";
}

bool CPaintManagerUI::LoadResource(const std::string& name, std::string* out)
{
    // Takes the exact member name from the normal archive; the language folder and the @2x names
    // apply to pictures only.
    return ReadMember(g_zip, name, out);
}

void CPaintManagerUI::Init(HWND hWnd)
{
    // Until this is set, Invalidate and the accessibility notices do nothing, so controls may be
    // changed before the window exists.
    m_hWnd = hWnd;
    uikit::SetAccessibleControls(hWnd, this);
}

CControlUI* CPaintManagerUI::FindControl(const char* name) const
{
    if (!name)
        return nullptr;
    // The first match in document order wins when a name occurs twice.
    for (const auto& c : m_controls)
        if (c->GetName() == name)
            return c.get();
    return nullptr;
}

CControlUI* CPaintManagerUI::GetRoot() const
{
    return m_controls.empty() ? nullptr : m_controls.front().get();
}

bool CPaintManagerUI::LoadLayout(const std::string& xml)
{
    pugi::xml_document doc;
    // A text that is not XML or has no Window element is rejected before anything in the manager
    // has changed.
    if (!doc.load_buffer(xml.data(), xml.size()))
        return false;
    pugi::xml_node window = doc.child("Window");
    if (!window)
        return false;
    if (const char* size = window.attribute("size").value(); *size) {
        int w = 0, h = 0;
        // For example "480,320". A malformed size leaves m_initSize as it was.
        if (std::sscanf(size, "%d,%d", &w, &h) == 2)
            m_initSize = {w, h};
    }
    std::string fontName = kDefaultFont;
    int fontSize = kDefaultFontSize;
    // Later Font elements override earlier ones. A missing name keeps the one before, but a
    // missing size falls back to the default: "A" at 14 followed by "B" without a size gives "B"
    // at 12. A size of 0 or less is ignored.
    for (pugi::xml_node font = window.child("Font"); font; font = font.next_sibling("Font")) {
        const char* name = font.attribute("name").value();
        int size = font.attribute("size").as_int(kDefaultFontSize);
        if (*name)
            fontName = name;
        if (size > 0)
            fontSize = size;
    }
    // The old font is released only once its replacement exists, so a font that cannot be made
    // leaves the current one in use.
    if (UIFont* font = uikit::MakeFont(fontName.c_str(), fontSize)) {
        uikit::ReleaseFont(m_font);
        m_font = font;
    }
    // Controls in document order, the containers before their children.
    std::vector<std::pair<CControlUI*, std::string>> labelledBy;
    // The lambda receives itself as a parameter in order to recurse. Nested elements end up in one
    // flat list, parent first, and that order decides painting, hit testing and Tab stops.
    auto build = [&](auto&& self, pugi::xml_node node) -> void {
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element || !std::strcmp(child.name(), "Font"))
                continue;
            // An unknown element is skipped together with everything inside it.
            std::unique_ptr<CControlUI> control = MakeControl(child.name());
            if (!control)
                continue;
            control->SetManager(this);
            for (pugi::xml_attribute a : child.attributes()) {
                // The label may come later in the layout: named once all exist.
                if (!std::strcmp(a.name(), "labelledby"))
                    labelledBy.emplace_back(control.get(), a.value());
                else
                    control->SetAttribute(a.name(), a.value());
            }
            // Moving the unique_ptr does not move the control, so the raw pointers kept in
            // labelledBy stay valid.
            m_controls.push_back(std::move(control));
            self(self, child);
        }
    };
    build(build, window);
    // A container without a position covers the window.
    for (auto& c : m_controls) {
        const RECT& rc = c->GetPos();
        // Decided by the rectangle alone, whatever the kind of control. With a size of 480,320 an
        // empty rectangle becomes 0,0,480,320.
        if (rc.right <= rc.left || rc.bottom <= rc.top)
            c->SetPos({0, 0, m_initSize.cx, m_initSize.cy});
    }
    for (auto& [control, label] : labelledBy)
        control->SetLabelledBy(FindControl(label));
    // Runs last, when rectangles and labels are settled, because an edit box creates its system
    // entry from here.
    for (auto& c : m_controls)
        c->OnAttach();
    Invalidate();
    // The null control stands for the whole set. NoteAccessibleChange ignores null, so the backend
    // is called directly.
    if (m_hWnd)
        uikit::AccessibleChanged(m_hWnd, nullptr, UIAccessChange::Name);
    return true;
}

void CPaintManagerUI::SendNotify(CControlUI* control, const char* type, WPARAM wParam, LPARAM lParam)
{
    if (!m_notifier)
        return;
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = control;
    // Milliseconds of a monotonic clock cut to 32 bits: good for differences, not a time of day,
    // and it wraps after about 49.7 days.
    msg.dwTimestamp = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    msg.wParam = wParam;
    msg.lParam = lParam;
    // The handler runs synchronously, so the program's reaction is complete before SendNotify
    // returns.
    m_notifier->Notify(msg);
}

void CPaintManagerUI::Invalidate()
{
    if (m_hWnd)
        uikit::InvalidateCanvas(m_hWnd);
}

void CPaintManagerUI::Paint(UICanvas* canvas)
{
    // Asked again at each paint, so a window moved to a display of another scale gets the matching
    // pictures from GetImage.
    m_pictureScale = m_hWnd ? uikit::PictureScale(m_hWnd) : 1;
    for (auto& c : m_controls)
        if (c->IsVisible())
            c->Paint(canvas);
    // The focused button shows a dotted frame inside its edge (an edit box
    // shows its own cursor).
    CControlUI* focus = GetFocus();
    if (focus && !dynamic_cast<CEditUI*>(focus))
        uikit::DrawFocusFrame(canvas, focus->GetPos());
}

CControlUI* CPaintManagerUI::GetFocus() const
{
    // A hidden control does not count as focused, but m_pFocus keeps it, so it has the focus again
    // once shown.
    return m_pFocus && m_pFocus->IsVisible() ? m_pFocus : nullptr;
}

void CPaintManagerUI::SetFocus(CControlUI* control)
{
    // Null clears the focus; a hidden or unfocusable control is ignored and the focus stays where
    // it was.
    if (control && (!control->IsVisible() || !control->IsFocusable()))
        return;
    CControlUI* before = GetFocus();
    // Set before the edit box takes the keyboard, so a NoteFocus for the same control arriving
    // meanwhile returns at once and nothing is announced twice.
    m_pFocus = control;
    if (auto* edit = dynamic_cast<CEditUI*>(control)) {
        edit->SetFocus();
    } else if (m_hWnd) {
        // The canvas takes the keyboard from an edit box, so typing stops there.
        uikit::FocusCanvas(m_hWnd);
    }
    Invalidate();
    if (before != control) {
        NoteAccessibleChange(before, UIAccessChange::Focus);
        NoteAccessibleChange(control, UIAccessChange::Focus);
    }
}

bool CPaintManagerUI::MoveFocus(bool forward)
{
    std::vector<CControlUI*> stops;
    for (const auto& c : m_controls)
        if (c->IsVisible() && c->IsFocusable())
            stops.push_back(c.get());
    if (stops.empty())
        return false;
    CControlUI* current = GetFocus();
    // Used when no stop has the focus: Tab then begins at the first, backwards at the last.
    size_t next = forward ? 0 : stops.size() - 1;
    for (size_t i = 0; i < stops.size(); ++i)
        if (stops[i] == current)
            next = forward ? (i + 1) % stops.size() : (i + stops.size() - 1) % stops.size();
    SetFocus(stops[next]);
    return true;
}

CControlUI* CPaintManagerUI::GetDefaultButton() const
{
    CControlUI* button = m_defaultButton.empty() ? nullptr : FindControl(m_defaultButton);
    return button && button->IsVisible() && button->IsInteractive() ? button : nullptr;
}

// Records a focus that has already moved, without moving the keyboard itself as SetFocus does.
void CPaintManagerUI::NoteFocus(CControlUI* control)
{
    if (m_pFocus == control)
        return;
    CControlUI* before = GetFocus();
    m_pFocus = control;
    Invalidate();
    NoteAccessibleChange(before, UIAccessChange::Focus);
    NoteAccessibleChange(control, UIAccessChange::Focus);
}

bool CPaintManagerUI::MoveInGroup(bool forward)
{
    auto* focus = dynamic_cast<COptionUI*>(GetFocus());
    if (!focus || focus->GetGroup().empty())
        return false;
    std::vector<COptionUI*> group;
    for (COptionUI* option : GetOptionGroup(focus->GetGroup()))
        if (option->IsVisible())
            group.push_back(option);
    size_t at = 0;
    // Ends without a bounds check because focus is visible and in this group, so it is in the
    // list. For the same reason the list is never empty.
    while (group[at] != focus)
        ++at;
    COptionUI* next = group[forward ? (at + 1) % group.size() : (at + group.size() - 1) % group.size()];
    SetFocus(next);
    // Moving also selects, as a click on the option would. In a group with one visible option,
    // next is the focused option itself.
    next->Activate();
    return true;
}

void CPaintManagerUI::PresentAsAlert(CControlUI* message)
{
    m_pAlertMessage = message;
    if (m_hWnd)
        uikit::AccessibleWindowChanged(m_hWnd);
}

std::vector<CControlUI*> CPaintManagerUI::GetControls() const
{
    std::vector<CControlUI*> out;
    out.reserve(m_controls.size());
    for (const auto& c : m_controls)
        out.push_back(c.get());
    return out;
}

void CPaintManagerUI::NoteAccessibleChange(CControlUI* control, UIAccessChange change)
{
    // Null is expected here: SetFocus and NoteFocus pass it when there was or will be no focus.
    if (!m_hWnd || !control)
        return;
    uikit::AccessibleChanged(m_hWnd, control, change);
    if (change != UIAccessChange::Name)
        return;
    // A label's text names the controls it labels, and an alert's message
    // is the window's description.
    for (const auto& c : m_controls)
        if (c->GetLabelledBy() == control)
            uikit::AccessibleChanged(m_hWnd, c.get(), UIAccessChange::Name);
    if (control == m_pAlertMessage)
        uikit::AccessibleWindowChanged(m_hWnd);
}

CControlUI* CPaintManagerUI::HitTest(int x, int y) const
{
    // Backwards through the paint order, so the control drawn on top wins. Labels and plain
    // pictures are passed over and do not block a button beneath them.
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it) {
        CControlUI* c = it->get();
        if (c->IsVisible() && c->IsInteractive() && Contains(c->GetPos(), x, y))
            return c;
    }
    return nullptr;
}

void CPaintManagerUI::OnMouseDown(int x, int y)
{
    m_pCaptured = HitTest(x, y);
    if (m_pCaptured)
        m_pCaptured->OnMouseDown();
}

void CPaintManagerUI::OnMouseMove(int x, int y)
{
    CControlUI* hit = HitTest(x, y);
    // While a press is held only the captured control hears of moves, on every move and not just
    // at its edge; m_pHover stays untouched until the release.
    if (m_pCaptured) {
        bool inside = hit == m_pCaptured;
        if (inside)
            m_pCaptured->OnMouseEnter(true);
        else
            m_pCaptured->OnMouseLeave();
        return;
    }
    if (hit != m_pHover) {
        if (m_pHover)
            m_pHover->OnMouseLeave();
        m_pHover = hit;
        if (m_pHover)
            m_pHover->OnMouseEnter(false);
    }
}

void CPaintManagerUI::OnMouseUp(int x, int y)
{
    // Capture is cleared and the hit test done before the handler runs. No member may be used
    // after that call, since the handler may end the window.
    CControlUI* captured = m_pCaptured;
    m_pCaptured = nullptr;
    if (captured)
        captured->OnMouseUp(HitTest(x, y) == captured);
    // The click may have ended the window (a question answered).
}

void CPaintManagerUI::OnMouseLeaveWindow()
{
    // A captured control is not told here, as its press is still going on; the hover is forgotten
    // either way.
    if (m_pHover && !m_pCaptured)
        m_pHover->OnMouseLeave();
    m_pHover = nullptr;
}

UIPicture* CPaintManagerUI::GetImage(const std::string& name)
{
    // The player's language's picture first, where the skin has one: right
    // words enlarged beat wrong words drawn sharp. At scale 2 the picture
    // drawn at twice the resolution, where the skin has one; the skin's own
    // otherwise (drawn enlarged).
    if (name.empty())
        return nullptr;
    for (const std::string& folder : {g_languageFolder, std::string()}) {
        if (m_pictureScale == 2)
            if (UIPicture* sharp = CachedPicture(folder + NameAtScale(name, 2), g_zip2x))
                return sharp;
        if (UIPicture* picture = CachedPicture(folder + name, g_zip))
            return picture;
        if (folder.empty())
            break;
    }
    return nullptr;
}

UIPicture* CPaintManagerUI::CachedPicture(const std::string& member, const ZipBlock& archive)
{
    auto it = m_images.find(member);
    if (it != m_images.end())
        return it->second;
    UIPicture* picture = nullptr;
    std::string bytes;
    if (ReadMember(archive, member, &bytes))
        picture = DecodePicture(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Failures are cached as null too, so a missing picture does not reopen the archive at each
    // paint. The map owns the pictures until the destructor releases them; callers must not.
    m_images[member] = picture;
    return picture;
}

std::vector<COptionUI*> CPaintManagerUI::GetOptionGroup(const std::string& group) const
{
    std::vector<COptionUI*> out;
    // Options without a group are independent check boxes, so an empty name must not gather them
    // into one group.
    if (group.empty())
        return out;
    for (const auto& c : m_controls)
        if (auto* o = dynamic_cast<COptionUI*>(c.get()); o && o->GetGroup() == group)
            out.push_back(o);
    return out;
}
