#pragma once
// The display items: containers, bitmaps, text fields and buttons, their transforms, filters,
// masks, listeners and named references; the plain geometry they share.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/display_events.h"
#include "runtime/tween.h"

namespace runtime {

struct Point {
  double x = 0, y = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(double px, double py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  // Union that ignores empty rectangles.
  Rect united(const Rect& o) const;
};

// 2D affine transform: x' = a x + c y + tx, y' = b x + d y + ty.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // this ∘ m: apply m first, then this.
  Matrix operator*(const Matrix& m) const;
  Matrix inverted() const;  // identity when singular
  Rect applyBounds(const Rect& r) const;  // axis-aligned bounds of the transformed rectangle
};

// Multipliers and offsets applied to each colour channel (0..255 offsets).
struct ColorTransform {
  double redMultiplier = 1, greenMultiplier = 1, blueMultiplier = 1, alphaMultiplier = 1;
  double redOffset = 0, greenOffset = 0, blueOffset = 0, alphaOffset = 0;
  bool identity() const {
    return redMultiplier == 1 && greenMultiplier == 1 && blueMultiplier == 1 && alphaMultiplier == 1 &&
           redOffset == 0 && greenOffset == 0 && blueOffset == 0 && alphaOffset == 0;
  }
};

// A bitmap filter, drawn by the renderer or rasteriser around the item's art.
struct Filter {
  enum class Kind { Glow, DropShadow, Blur };
  Kind kind = Kind::Glow;
  uint32_t color = 0x000000;  // 0xRRGGBB
  double alpha = 1;
  double blurX = 4, blurY = 4;
  double strength = 1;
  double distance = 0;  // drop shadow
  double angle = 45;    // drop shadow, degrees
  bool inner = false;
  bool knockout = false;
};

// RGBA8 pixels (straight alpha, row-major, top row first), shared by any number of bitmaps.
class BitmapData {
 public:
  BitmapData(int width, int height, uint32_t argb = 0x00000000);
  int width() const { return width_; }
  int height() const { return height_; }
  // width * height * 4 bytes; empty after dispose().
  std::vector<uint8_t>& pixels() { return pixels_; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  uint32_t getPixel32(int x, int y) const;  // 0xAARRGGBB, 0 outside
  void fillRect(const Rect& r, uint32_t argb);
  // Frees the pixels; the size stays, drawing it draws nothing.
  void dispose();
  bool disposed() const { return disposed_; }
  // Bumped by every change of the pixels (call touch() after writing pixels() directly).
  uint64_t version() const { return version_; }
  void touch() { ++version_; }

 private:
  int width_, height_;
  std::vector<uint8_t> pixels_;
  uint64_t version_ = 1;
  bool disposed_ = false;
};

enum class DisplayKind { Container, Bitmap, TextField, Button, Stage };

class DisplayObject : public Tweenable, public std::enable_shared_from_this<DisplayObject> {
 public:
  explicit DisplayObject(DisplayKind kind) : kind_(kind) {}
  ~DisplayObject() override;
  DisplayObject(const DisplayObject&) = delete;
  DisplayObject& operator=(const DisplayObject&) = delete;

  DisplayKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  // Renaming keeps the parent's named reference in step.
  void setName(std::string name);

  double x() const { return x_; }
  double y() const { return y_; }
  double scaleX() const { return scaleX_; }
  double scaleY() const { return scaleY_; }
  double rotation() const { return rotation_; }
  // Tilts about the vertical / horizontal axis, drawn as a flat projection (cos of the angle).
  double rotationX() const { return rotationX_; }
  double rotationY() const { return rotationY_; }
  double alpha() const { return alpha_; }
  bool visible() const { return visible_; }
  void setX(double v);
  void setY(double v);
  void setPosition(double x, double y);
  void setScaleX(double v);
  void setScaleY(double v);
  void setScale(double v) { setScaleX(v); setScaleY(v); }
  void setRotation(double degrees);  // normalised to (-180, 180]
  void setRotationX(double degrees);
  void setRotationY(double degrees);
  void setAlpha(double v);
  void setVisible(bool v);

  // Size in the parent's space: content bounds through this item's transform. Setting it
  // changes the scale (text fields resize their box instead).
  virtual double width() const;
  virtual double height() const;
  virtual void setWidth(double w);
  virtual void setHeight(double h);

  // Bounds of the content in this item's own space (before its own transform).
  virtual Rect localBounds() const = 0;
  // Bounds in the space of `space` (null = canvas).
  Rect boundsIn(const DisplayObject* space) const;

  Matrix localMatrix() const;
  Matrix worldMatrix() const;  // to canvas
  Point localToGlobal(Point p) const;
  Point globalToLocal(Point p) const;
  // Alpha multiplied up to the root.
  // Visible together with every ancestor.
  bool visibleInTree() const;

  ColorTransform& colorTransform() { return colorTransform_; }
  const ColorTransform& colorTransform() const { return colorTransform_; }
  void setColorTransform(const ColorTransform& ct);
  std::vector<Filter>& filters() { return filters_; }
  const std::vector<Filter>& filters() const { return filters_; }
  void setFilters(std::vector<Filter> f);

  // Clipping mask. While one is set, this item and its children are drawn and touched only
  // inside the mask's own bounds as they lie on the canvas (a rotated mask clips to its turned
  // rectangle). The mask item is then neither drawn nor touched itself; it may sit anywhere in
  // the tree, or in none. Held weakly: a mask that is destroyed stops clipping. Null removes it.
  void setMask(const std::shared_ptr<DisplayObject>& mask);
  std::shared_ptr<DisplayObject> mask() const { return mask_.lock(); }
  // Whether some item uses this one as its mask.
  bool isMask() const { return maskUsers_ > 0; }
  // The clip region on the canvas: the mask's bounds corners through its world matrix, in
  // order round the rectangle. False without a (live) mask.
  bool maskQuad(Point out[4]) const;
  // Whether a canvas point is inside this item's own mask (true without one).
  bool insideMask(Point canvas) const;

  Container* parent() const { return parent_; }
  std::shared_ptr<Container> parentShared() const;
  Stage* stage() const;
  // Removes this item from its parent (clearing the parent's named reference); no-op if none.
  void removeFromParent();

  // Touch. An item reacts to touch exactly while it is touchEnabled; registering a pointer or
  // touch handler enables it and removing its last one disables it.
  bool touchEnabled() const { return touchEnabled_; }
  void setTouchEnabled(bool on) { touchEnabled_ = on; }

  // Handlers. Pointer events bubble from the target up to the stage.
  ListenerId addEventListener(EventType type, EventHandler handler);
  void removeEventListener(ListenerId id);
  void removeEventListeners(EventType type);
  bool hasEventListener(EventType type) const;
  bool hasPointerListener() const;
  // Runs this item's handlers of the event's type (no bubbling). The program uses it to call a
  // handler itself: byTouch stays false.
  void dispatchEvent(const Event& e);
  // Runs the event here and on every ancestor until stopped.
  void bubbleEvent(Event e);

  // Bumped by every visible change of this item (not of its children); renderers cache by it.
  uint64_t revision() const { return revision_; }
  void markDirty() { ++revision_; }

  // User data slot for the game (e.g. a record id); the runtime ignores it.
  double userValue = 0;

  // Tweenable: x, y, scaleX, scaleY, scale, rotation, rotationX, rotationY, alpha, width,
  // height, visible (0/1) and the colour transform's redMultiplier ... alphaOffset.
  bool getTweenProperty(std::string_view name, double& value) const override;
  bool setTweenProperty(std::string_view name, double value) override;

  // Hit test of the art alone at a canvas point (this item's visibility included, its
  // ancestors' and all touch flags ignored).
  bool hitsShape(Point canvas) const;
  // The same for a point in this item's own space.
  virtual bool hitsLocal(Point local) const;

 protected:
  friend class Container;
  friend class Stage;
  friend class Button;
  int dispatchDepth_ = 0;
  bool listenersDead_ = false;

  DisplayKind kind_;
  std::string name_;
  double x_ = 0, y_ = 0, scaleX_ = 1, scaleY_ = 1, rotation_ = 0, rotationX_ = 0, rotationY_ = 0;
  double alpha_ = 1;
  bool visible_ = true;
  bool touchEnabled_ = false;
  Container* parent_ = nullptr;
  ColorTransform colorTransform_;
  std::vector<Filter> filters_;
  std::weak_ptr<DisplayObject> mask_;
  int maskUsers_ = 0;
  uint64_t revision_ = 1;

  struct Listener {
    ListenerId id;
    EventType type;
    EventHandler fn;
    bool live;
  };
  std::vector<Listener> listeners_;
};

using DisplayPtr = std::shared_ptr<DisplayObject>;

class Container : public DisplayObject {
 public:
  Container() : DisplayObject(DisplayKind::Container) {}
  static std::shared_ptr<Container> create(std::string name = {});

  // Stacking order: index 0 is the bottom. Adding an item that has a parent moves it; adding
  // a named item points this container's named reference of that name at it.
  void addChild(const DisplayPtr& child);
  void addChildAt(const DisplayPtr& child, size_t index);  // index clamped to the end
  // Removes a child; the named reference is cleared when it points at that child.
  void removeChild(const DisplayPtr& child);
  void removeChild(DisplayObject* child);
  DisplayPtr removeChildAt(size_t index);
  bool contains(const DisplayObject* item) const;  // self or a descendant
  bool isChild(const DisplayObject* item) const;
  void setChildIndex(const DisplayPtr& child, size_t index);
  int childIndex(const DisplayObject* child) const;  // -1 when not a child
  void bringToTop(const DisplayPtr& child);
  size_t numChildren() const { return children_.size(); }
  const DisplayPtr& childAt(size_t index) const { return children_.at(index); }
  const std::vector<DisplayPtr>& children() const { return children_; }
  DisplayPtr top() const { return children_.empty() ? nullptr : children_.back(); }

  // Named references (what the layout exposes as members): the child of that name, or
  // whatever the reference was pointed at; falls back to the first child of that name.
  DisplayPtr child(std::string_view name) const;
  template <class T>
  std::shared_ptr<T> childAs(std::string_view name) const { return std::dynamic_pointer_cast<T>(child(name)); }
  void setChildRef(const std::string& name, const DisplayPtr& item);  // null clears
  void clearChildRef(const std::string& name);
  // Dotted path through named references: "mc_home.btn_start". Null when any step is missing.
  DisplayPtr find(std::string_view path) const;

  // Whether touches reach the children at all.
  bool touchChildren() const { return touchChildren_; }
  void setTouchChildren(bool on) { touchChildren_ = on; }

  Rect localBounds() const override;
  bool hitsLocal(Point local) const override;

  // Bumped when children are added, removed or reordered.
  uint64_t childrenRevision() const { return childrenRevision_; }

  ~Container() override;

 protected:
  explicit Container(DisplayKind kind) : DisplayObject(kind) {}

 private:
  friend class DisplayObject;
  void detachAt(size_t index, bool notify);
  void childRenamed(DisplayObject* child, const std::string& oldName);

  std::vector<DisplayPtr> children_;
  std::map<std::string, std::weak_ptr<DisplayObject>, std::less<>> refs_;
  bool touchChildren_ = true;
  uint64_t childrenRevision_ = 1;
};

class Bitmap : public DisplayObject {
 public:
  explicit Bitmap(std::shared_ptr<BitmapData> data = nullptr) : DisplayObject(DisplayKind::Bitmap), data_(std::move(data)) {}
  static std::shared_ptr<Bitmap> create(std::shared_ptr<BitmapData> data, std::string name = {});

  const std::shared_ptr<BitmapData>& bitmapData() const { return data_; }
  void setBitmapData(std::shared_ptr<BitmapData> d);
  bool smoothing() const { return smoothing_; }
  void setSmoothing(bool on) { smoothing_ = on; markDirty(); }
  bool pixelSnapping() const { return pixelSnapping_; }
  void setPixelSnapping(bool on) { pixelSnapping_ = on; markDirty(); }

  Rect localBounds() const override;

 private:
  std::shared_ptr<BitmapData> data_;
  bool smoothing_ = false;
  bool pixelSnapping_ = true;
};

enum class TextAlign { Left, Center, Right };

struct TextFormat {
  std::string font = "sans";
  double size = 24;
  uint32_t color = 0x000000;  // 0xRRGGBB
  bool bold = false;
  TextAlign align = TextAlign::Left;
  double leading = 0;  // extra space between lines
  double letterSpacing = 0;
};

struct TextOutline {
  bool enabled = false;
  uint32_t color = 0x000000;
  double thickness = 2;
};

struct TextGlow {
  bool enabled = false;
  uint32_t color = 0xFFFFFF;
  double alpha = 1;
  double blur = 6;
  double strength = 2;
};

struct TextMetrics {
  double width = 0, height = 0;  // of the text block
  int lines = 0;
};

class TextField;

// Lays out and draws text. The headless default measures with a fixed advance (0.6 em for
// narrow characters, 1 em for wide ones, 1.2 em lines) so layouts work without fonts; a
// platform replaces it with a real font rasteriser.
class TextRasterizer {
 public:
  virtual ~TextRasterizer() = default;
  virtual TextMetrics measure(std::string_view text, const TextFormat& format, bool multiline,
                              bool wordWrap, double boxWidth) const;
  // The field's box drawn at `scale` pixels per canvas unit; null when there is nothing to draw.
  virtual std::shared_ptr<BitmapData> rasterize(const TextField& field, double scale) const;
};
// The rasteriser every text field uses; null restores the default.
void setTextRasterizer(std::shared_ptr<TextRasterizer> r);
const TextRasterizer& textRasterizer();

class TextField : public DisplayObject {
 public:
  enum class Type { Dynamic, Input };
  enum class AutoSize { None, Left, Center, Right };

  TextField() : DisplayObject(DisplayKind::TextField) {}
  static std::shared_ptr<TextField> create(std::string name = {}, std::string text = {});

  const std::string& text() const { return text_; }
  void setText(std::string t);  // UTF-8; clipped to maxChars for input fields
  const TextFormat& format() const { return format_; }
  void setFormat(const TextFormat& f);
  // Recolours the text already there (the default format colour too).
  void setTextColor(uint32_t rgb);
  const TextOutline& outline() const { return outline_; }
  void setOutline(const TextOutline& o);
  const TextGlow& glow() const { return glow_; }
  void setGlow(const TextGlow& g);

  bool multiline() const { return multiline_; }
  void setMultiline(bool on);
  bool wordWrap() const { return wordWrap_; }
  void setWordWrap(bool on);
  AutoSize autoSize() const { return autoSize_; }
  void setAutoSize(AutoSize a);
  bool selectable() const { return selectable_; }
  void setSelectable(bool on) { selectable_ = on; }

  Type type() const { return type_; }
  void setType(Type t) { type_ = t; }
  int maxChars() const { return maxChars_; }  // 0 = no limit
  void setMaxChars(int n);
  // Input: what a keyboard typed, appended (clipped to maxChars); dispatches Change when the
  // text changed.
  void typeText(std::string_view t);
  // Input: the whole text as the keyboard now holds it (clipped); Change when it changed.
  void setInputText(std::string t);

  // The box. With autoSize the box follows the text each time the text or its format changes.
  double width() const override { return boxW_ * scaleX_; }
  double height() const override { return boxH_ * scaleY_; }
  void setWidth(double w) override;
  void setHeight(double h) override;
  double boxWidth() const { return boxW_; }
  double boxHeight() const { return boxH_; }
  void setBox(double w, double h);
  TextMetrics textMetrics() const;  // of the current text

  Rect localBounds() const override { return {0, 0, boxW_, boxH_}; }

  // Whether the stage's focus is on this field.
  bool focused() const;

 private:
  void changed();
  void fitBox();

  std::string text_;
  TextFormat format_;
  TextOutline outline_;
  TextGlow glow_;
  bool multiline_ = false;
  bool wordWrap_ = false;
  bool selectable_ = false;
  AutoSize autoSize_ = AutoSize::None;
  Type type_ = Type::Dynamic;
  int maxChars_ = 0;
  double boxW_ = 100, boxH_ = 100;
};

// A button with three looks (normal, hover, pressed); each look is any display item. The look
// shown follows the pointer; the touch area is the normal look unless a hit area is set.
// Looks are not children: draw currentLook() with button.worldMatrix() * look.localMatrix().
class Button : public DisplayObject {
 public:
  enum class State { Normal, Hover, Pressed };

  Button() : DisplayObject(DisplayKind::Button) {}
  static std::shared_ptr<Button> create(std::string name, DisplayPtr normal, DisplayPtr hover = nullptr,
                                        DisplayPtr pressed = nullptr);

  const DisplayPtr& normalLook() const { return normal_; }
  const DisplayPtr& hoverLook() const { return hover_ ? hover_ : normal_; }
  const DisplayPtr& pressedLook() const { return pressed_ ? pressed_ : hoverLook(); }
  void setNormalLook(DisplayPtr d);
  void setHoverLook(DisplayPtr d);
  void setPressedLook(DisplayPtr d);
  const DisplayPtr& hitArea() const { return hit_ ? hit_ : normal_; }
  void setHitArea(DisplayPtr d);

  State state() const { return state_; }
  void setState(State s);
  // The look to draw now; may be null.
  const DisplayPtr& currentLook() const;

  Rect localBounds() const override;
  bool hitsLocal(Point local) const override;

 private:
  friend class Stage;
  DisplayPtr normal_, hover_, pressed_, hit_;
  State state_ = State::Normal;
};

}  // namespace runtime
