/*
 * Scans the document for pages and runs each page's content through a small stack machine that
 * records what is painted. read_postscript() cuts out the text from a page's set-up to its
 * showpage and gives it to a PageReader of its own, so no graphics state passes between pages.
 * There next_token() pushes operands onto stack_ and hands other words to run(), which pops them
 * and changes gs_, path_ or font_, or appends to page_. Points are turned into page coordinates as
 * they enter the path. find_frame(), labels_frame() and WorldToPage then work on those page
 * coordinates.
 */
#include "tests/support/ps_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

constexpr double kPi = 3.141592653589793;

// A PostScript matrix [a b c d e f]: (x, y) -> (a x + c y + e, b x + d y + f).
struct Matrix {
  double m[6] = {1, 0, 0, 1, 0, 0};
  PsPoint apply(double x, double y) const {
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
  }
  PsPoint apply_linear(double x, double y) const {
    return {m[0] * x + m[2] * y, m[1] * x + m[3] * y};
  }
  // The matrix that applies first this one, then outer.
  Matrix then(const Matrix& outer) const {
    // Points are row vectors, so this is the product a times b. Scaling by 2 followed by a shift
    // of 10 gives m[4] = 10, while the other order would give m[4] = 20.
    Matrix r;
    const double* a = m;
    const double* b = outer.m;
    r.m[0] = a[0] * b[0] + a[1] * b[2];
    r.m[1] = a[0] * b[1] + a[1] * b[3];
    r.m[2] = a[2] * b[0] + a[3] * b[2];
    r.m[3] = a[2] * b[1] + a[3] * b[3];
    r.m[4] = a[4] * b[0] + a[5] * b[2] + b[4];
    r.m[5] = a[4] * b[1] + a[5] * b[3] + b[5];
    return r;
  }
  Matrix inverse() const {
    // Inverts the 2x2 part, then chooses the translation that takes (e, f) back to the origin. [10
    // 0 0 -5 0 5] has det -50 and becomes [0.1 0 0 -0.2 0 1].
    const double det = m[0] * m[3] - m[1] * m[2];
    if (det == 0) throw std::runtime_error("singular matrix");
    Matrix r;
    r.m[0] = m[3] / det;
    r.m[1] = -m[1] / det;
    r.m[2] = -m[2] / det;
    r.m[3] = m[0] / det;
    r.m[4] = -(m[4] * r.m[0] + m[5] * r.m[2]);
    r.m[5] = -(m[4] * r.m[1] + m[5] * r.m[3]);
    return r;
  }
  // Average scale of lengths (line widths, dash lengths).
  double scale() const { return std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2])); }
};

// An operand of the page's operators.
struct Value {
  // kMark and kDictMark stay on the stack where "[" and "<<" stood until the closing token
  // collects what lies above them. kFile carries only filter names; image() reads the data from
  // the page text itself.
  enum Kind { kNumber, kName, kString, kArray, kDict, kBool, kMark, kDictMark, kFile };
  explicit Value(Kind k = kNumber) : kind(k) {}
  Kind kind;
  double number = 0;
  std::string text;          // name (without "/"), string, or the filters of a file
  std::vector<Value> items;  // array
  std::shared_ptr<std::map<std::string, Value>> dict;
};

// What q saves and Q brings back as a whole. The current path and the text matrix live in
// PageReader instead, so q and Q leave them alone.
struct GraphicsState {
  Matrix ctm;
  PsColour colour;
  double width = 1;
  std::vector<double> dash;
  int components = 1;  // colour space of images
  PsBox clip;
};

class PageReader {
 public:
  PageReader(const std::string& ps, size_t pos, size_t end) : ps_(ps), pos_(pos), end_(end) {}

  PsPage read(double width, double height) {
    page_.width = width;
    page_.height = height;
    while (next_token()) {
    }
    return page_;
  }

 private:
  // --- tokens --------------------------------------------------------------------------------
  bool at_end() const { return pos_ >= end_; }
  char peek() const { return ps_[pos_]; }

  void skip_space_and_comments() {
    while (!at_end()) {
      const char c = peek();
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '%') {
        while (!at_end() && peek() != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  static bool is_delimiter(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == '<' ||
           c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
  }

  std::string read_word() {
    const size_t start = pos_;
    while (!at_end() && !is_delimiter(peek())) ++pos_;
    return ps_.substr(start, pos_ - start);
  }

  std::string read_string() {
    ++pos_;  // "("
    std::string text;
    // Balanced parentheses inside a string need no backslash: "(a(b)c)" gives a(b)c, and only the
    // ")" that brings depth to 0 ends it.
    int depth = 1;
    while (!at_end()) {
      char c = ps_[pos_++];
      if (c == '\\') {
        if (at_end()) break;
        c = ps_[pos_++];
        if (c >= '0' && c <= '7') {
          int code = c - '0';
          // An octal escape has one to three digits: "\101" gives 1, then 8, then 65, the letter
          // A.
          for (int k = 0; k < 2 && !at_end() && peek() >= '0' && peek() <= '7'; ++k) {
            code = code * 8 + (ps_[pos_++] - '0');
          }
          text += static_cast<char>(code);
        } else if (c == 'n') {
          text += '\n';
        } else if (c == 'r') {
          text += '\r';
        } else if (c == 't') {
          text += '\t';
        } else if (c == '\n') {
          // a line continuation
        } else {
          text += c;
        }
      } else if (c == '(') {
        ++depth;
        text += c;
      } else if (c == ')') {
        if (--depth == 0) return text;
        text += c;
      } else {
        text += c;
      }
    }
    throw std::runtime_error("unterminated string");
  }

  // Reads one token and acts on it; false at the end of the page.
  bool next_token() {
    skip_space_and_comments();
    if (at_end()) return false;
    const char c = peek();
    if (c == '(') {
      push_string(read_string());
    } else if (c == '/') {
      ++pos_;
      Value v(Value::kName);
      v.text = read_word();
      stack_.push_back(v);
    } else if (c == '[') {
      ++pos_;
      stack_.push_back(Value(Value::kMark));
    } else if (c == ']') {
      ++pos_;
      close_array();
    } else if (ps_.compare(pos_, 2, "<<") == 0) {
      pos_ += 2;
      stack_.push_back(Value(Value::kDictMark));
    } else if (ps_.compare(pos_, 2, ">>") == 0) {
      pos_ += 2;
      close_dict();
    } else if (c == '{' || c == '}' || c == '<' || c == '>' || c == ')') {
      throw std::runtime_error(std::string("unexpected '") + c + "'");
    } else {
      const std::string word = read_word();
      char* end = nullptr;
      // strtod() also accepts words such as "inf" and "nan", hence the test of the first
      // character. A word it reads only in part, such as "1x", goes to run().
      const double number = strtod(word.c_str(), &end);
      if (!word.empty() && *end == '\0' &&
          (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' || word[0] == '.' ||
           word[0] == '+')) {
        push_number(number);
      } else {
        return run(word);
      }
    }
    return true;
  }

  void push_number(double n) {
    Value v(Value::kNumber);
    v.number = n;
    stack_.push_back(v);
  }
  void push_string(const std::string& s) {
    Value v(Value::kString);
    v.text = s;
    stack_.push_back(v);
  }

  void close_array() {
    Value array(Value::kArray);
    // Takes operands down to the nearest mark, so in nested arrays the inner one is already a
    // single item. Inserting at the front restores the written order, since the last item is
    // popped first.
    while (!stack_.empty() && stack_.back().kind != Value::kMark) {
      array.items.insert(array.items.begin(), stack_.back());
      stack_.pop_back();
    }
    if (stack_.empty()) throw std::runtime_error("] without [");
    stack_.back() = array;
  }

  void close_dict() {
    std::vector<Value> items;
    while (!stack_.empty() && stack_.back().kind != Value::kDictMark) {
      items.insert(items.begin(), stack_.back());
      stack_.pop_back();
    }
    if (stack_.empty() || items.size() % 2 != 0) throw std::runtime_error("bad dictionary");
    Value dict(Value::kDict);
    dict.dict = std::make_shared<std::map<std::string, Value>>();
    for (size_t i = 0; i < items.size(); i += 2) (*dict.dict)[items[i].text] = items[i + 1];
    stack_.back() = dict;
  }

  Value pop() {
    if (stack_.empty()) throw std::runtime_error("operand stack empty");
    Value v = stack_.back();
    stack_.pop_back();
    return v;
  }
  double pop_number() {
    const Value v = pop();
    if (v.kind != Value::kNumber) throw std::runtime_error("number expected");
    return v.number;
  }
  Matrix pop_matrix_numbers() {
    Matrix m;
    for (int i = 5; i >= 0; --i) m.m[i] = pop_number();
    return m;
  }
  static Matrix matrix_of(const Value& array) {
    if (array.kind != Value::kArray || array.items.size() != 6) {
      throw std::runtime_error("matrix expected");
    }
    Matrix m;
    for (int i = 0; i < 6; ++i) m.m[i] = array.items[i].number;
    return m;
  }

  // --- paths ---------------------------------------------------------------------------------
  void move_to(double x, double y) { path_.subpaths.push_back({gs_.ctm.apply(x, y)}); }
  void line_to(double x, double y) {
    if (path_.subpaths.empty()) throw std::runtime_error("no current point");
    path_.subpaths.back().push_back(gs_.ctm.apply(x, y));
  }
  void close_subpath() {
    if (!path_.subpaths.empty() && !path_.subpaths.back().empty()) {
      // Adding the first point again makes the closing side an ordinary segment, which
      // find_frame() meets like the others.
      path_.subpaths.back().push_back(path_.subpaths.back().front());
    }
  }
  void rectangle(double x, double y, double w, double h) {
    move_to(x, y);
    line_to(x + w, y);
    line_to(x + w, y + h);
    line_to(x, y + h);
    close_subpath();
  }
  void clip() {
    PsBox& c = gs_.clip;
    // Intersects the box in effect with the path's bounding box: 10 to 200 clipped by a path from
    // 50 to 300 leaves 50 to 200. A clipping path of another shape than a rectangle counts with
    // its bounding box too.
    c.left = std::max(c.left, path_.left());
    c.right = std::min(c.right, path_.right());
    c.bottom = std::max(c.bottom, path_.bottom());
    c.top = std::min(c.top, path_.top());
  }
  void fill() {
    path_.colour = gs_.colour;
    path_.clip = gs_.clip;
    page_.fills.push_back(path_);
    path_ = PsPath();
  }
  void stroke() {
    PsStroke s;
    static_cast<PsPath&>(s) = path_;
    s.colour = gs_.colour;
    s.clip = gs_.clip;
    // The points took the matrix in effect as each was added, while the width and dashes take the
    // one at painting time. A "cm" between the two therefore changes only these.
    s.width = gs_.width * gs_.ctm.scale();
    for (double d : gs_.dash) s.dash.push_back(d * gs_.ctm.scale());
    page_.strokes.push_back(s);
    path_ = PsPath();
  }

  // --- text ----------------------------------------------------------------------------------
  void show_text(const std::string& text, bool placed) {
    PsText t;
    t.text = text;
    t.placed = placed;
    t.at = gs_.ctm.apply(font_.m[4], font_.m[5]);
    // The text's own x and y axes on the page. For font_ [0 12 -12 0 100 200] under an identity
    // page matrix, along is (0, 12), so the angle is 90, and up is (-12, 0), so the size is 12
    // times font_size_.
    const PsPoint along = gs_.ctm.apply_linear(font_.m[0], font_.m[1]);
    const PsPoint up = gs_.ctm.apply_linear(font_.m[2], font_.m[3]);
    t.angle = std::atan2(along.y, along.x) * 180.0 / kPi;
    t.size = std::hypot(up.x, up.y) * font_size_;
    page_.texts.push_back(t);
  }

  // --- images --------------------------------------------------------------------------------
  static std::string ascii85(const std::string& text) {
    std::string out;
    uint32_t group = 0;
    int n = 0;
    for (char c : text) {
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      // A "z" stands for a whole group of four zero bytes and so counts only between groups.
      // Inside one it falls to the range check, as "z" lies above "u".
      if (c == 'z' && n == 0) {
        out.append(4, '\0');
        continue;
      }
      if (c < '!' || c > 'u') throw std::runtime_error("bad ASCII85 data");
      group = group * 85 + static_cast<uint32_t>(c - '!');
      if (++n == 5) {
        for (int k = 3; k >= 0; --k) out += static_cast<char>((group >> (8 * k)) & 0xff);
        group = 0;
        n = 0;
      }
    }
    if (n > 0) {
      // A last group of n characters gives n - 1 bytes: pad with the highest digit.
      for (int k = n; k < 5; ++k) group = group * 85 + 84;
      // The two characters "5l" are the digits 20 and 75; padded they make 1090685999, whose
      // highest byte is 65, and n = 2 lets out just that one.
      for (int k = 3; k >= 5 - n; --k) out += static_cast<char>((group >> (8 * k)) & 0xff);
    }
    return out;
  }

  static std::string inflate_data(const std::string& data) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[1 << 15];
    int status = Z_OK;
    // Each round empties the buffer into out. When the data end too early, inflate() can make no
    // progress and returns Z_BUF_ERROR, so the loop ends and the check below throws.
    while (status == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      status = inflate(&z, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("bad Flate data");
    return out;
  }

  void image(const Value& dict) {
    if (dict.kind != Value::kDict) throw std::runtime_error("image dictionary expected");
    const auto& d = *dict.dict;
    auto number = [&d](const char* key) {
      auto it = d.find(key);
      if (it == d.end() || it->second.kind != Value::kNumber) {
        throw std::runtime_error(std::string("image without ") + key);
      }
      return it->second.number;
    };
    PsImage img;
    img.width = static_cast<int>(number("Width"));
    img.height = static_cast<int>(number("Height"));
    img.components = gs_.components;
    const int bits = static_cast<int>(number("BitsPerComponent"));
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
      throw std::runtime_error("unread sample size");
    }
    const auto source = d.find("DataSource");
    const bool flate =
        source != d.end() && source->second.text.find("FlateDecode") != std::string::npos;
    // The data follow the operator up to the end marker.
    const size_t stop = ps_.find("~>", pos_);
    if (stop == std::string::npos || stop > end_) throw std::runtime_error("image data unended");
    std::string data = ascii85(ps_.substr(pos_, stop - pos_));
    // Encoded data may hold characters such as "(" or "%", so they are taken as one block and pos_
    // jumps past the "~>"; next_token() would read them as page content.
    pos_ = stop + 2;
    if (flate) data = inflate_data(data);
    // Rows start on whole bytes; samples of fewer bits are scaled to 0..255.
    const size_t per_row = static_cast<size_t>(img.width) * img.components;
    const size_t row_bytes = (per_row * bits + 7) / 8;
    if (data.size() < row_bytes * img.height) throw std::runtime_error("image data short");
    const int top = (1 << bits) - 1;
    for (int j = 0; j < img.height; ++j) {
      for (size_t k = 0; k < per_row; ++k) {
        const size_t bit = k * bits;
        const int byte = static_cast<unsigned char>(data[j * row_bytes + bit / 8]);
        // The first sample of a byte sits in its highest bits. With 4 bits, k = 3 gives bit 12, so
        // byte 1 is shifted by 8 - 4 - 4 = 0; a value of 7 then becomes 7 * 255 / 15 = 119.
        const int v = (byte >> (8 - bits - static_cast<int>(bit % 8))) & top;
        img.samples.push_back(static_cast<uint8_t>(v * 255 / top));
      }
    }
    const auto decode = d.find("Decode");
    if (decode != d.end() && decode->second.items.size() >= 2 &&
        decode->second.items[0].number > decode->second.items[1].number) {
      // A Decode pair that runs downward, such as [1 0], means inverted samples. The first pair
      // decides for the whole image.
      for (uint8_t& s : img.samples) s = static_cast<uint8_t>(255 - s);
    }
    // Image space to user space is the inverse of the image matrix, then the page's matrix.
    const auto image_matrix = d.find("ImageMatrix");
    if (image_matrix == d.end()) throw std::runtime_error("image without ImageMatrix");
    const Matrix to_page = matrix_of(image_matrix->second).inverse().then(gs_.ctm);
    std::copy(to_page.m, to_page.m + 6, img.matrix);
    page_.images.push_back(img);
  }

  // --- operators -----------------------------------------------------------------------------
  bool run(const std::string& op) {
    if (op == "showpage") return false;
    if (op == "q") {
      saved_.push_back(gs_);
    } else if (op == "Q") {
      if (saved_.empty()) throw std::runtime_error("Q without q");
      gs_ = saved_.back();
      saved_.pop_back();
    } else if (op == "cm") {
      gs_.ctm = pop_matrix_numbers().then(gs_.ctm);
    } else if (op == "concat") {
      gs_.ctm = matrix_of(pop()).then(gs_.ctm);
    } else if (op == "g") {
      const double g = pop_number();
      gs_.colour = {g, g, g};
    } else if (op == "rg") {
      // Declarators are evaluated from left to right, so the last operand, on top of the stack, is
      // popped first. The operators below rely on the same order.
      const double b = pop_number(), g = pop_number(), r = pop_number();
      gs_.colour = {r, g, b};
    } else if (op == "w") {
      gs_.width = pop_number();
    } else if (op == "d") {
      pop_number();  // offset
      const Value array = pop();
      gs_.dash.clear();
      for (const Value& v : array.items) gs_.dash.push_back(v.number);
    } else if (op == "J" || op == "j" || op == "M") {
      pop_number();
    } else if (op == "m") {
      const double y = pop_number(), x = pop_number();
      move_to(x, y);
    } else if (op == "l") {
      const double y = pop_number(), x = pop_number();
      line_to(x, y);
    } else if (op == "c") {
      double v[6];
      for (int i = 5; i >= 0; --i) v[i] = pop_number();
      // The curve is kept as straight steps through its control points, so its bounding box can be
      // larger than the curve itself; has_curves marks that.
      for (int i = 0; i < 6; i += 2) line_to(v[i], v[i + 1]);
      path_.has_curves = true;
    } else if (op == "h") {
      close_subpath();
    } else if (op == "re") {
      const double h = pop_number(), w = pop_number(), y = pop_number(), x = pop_number();
      rectangle(x, y, w, h);
    } else if (op == "S") {
      stroke();
    } else if (op == "f" || op == "f*") {
      fill();
    } else if (op == "W" || op == "W*") {
      // The box of the clipping path; the path stays for the "n" that follows.
      clip();
    } else if (op == "n") {
      path_ = PsPath();
    } else if (op == "rectfill") {
      const double h = pop_number(), w = pop_number(), y = pop_number(), x = pop_number();
      path_ = PsPath();
      rectangle(x, y, w, h);
      fill();
    } else if (op == "rectclip") {
      const double h = pop_number(), w = pop_number(), y = pop_number(), x = pop_number();
      const PsPath kept = path_;
      path_ = PsPath();
      rectangle(x, y, w, h);
      clip();
      path_ = kept;
    } else if (op == "BT" || op == "ET") {
    } else if (op == "Tf") {
      font_size_ = pop_number();
      pop();
    } else if (op == "Tm") {
      font_ = pop_matrix_numbers();
    } else if (op == "Td") {
      const double ty = pop_number(), tx = pop_number();
      Matrix shift;
      shift.m[4] = tx;
      shift.m[5] = ty;
      // The shift applies before the text matrix, so it counts in text units: with font_ [12 0 0
      // 12 100 200], "1 0 Td" moves the start from x = 100 to 112.
      font_ = shift.then(font_);
    } else if (op == "Tj") {
      show_text(pop().text, true);
    } else if (op == "TJ") {
      const Value array = pop();
      bool first = true;
      // Numbers between the strings adjust the spacing and are skipped. Only the first string
      // starts at a known place, since showing text does not move font_ on.
      for (const Value& v : array.items) {
        if (v.kind != Value::kString) continue;
        show_text(v.text, first);
        first = false;
      }
    } else if (op == "true" || op == "false") {
      Value v(Value::kBool);
      v.number = op == "true";
      stack_.push_back(v);
    } else if (op == "currentfile" || op == "cairo_ascii85_file") {
      stack_.push_back(Value(Value::kFile));
    } else if (op == "filter") {
      const Value name = pop();
      Value source = pop();
      source.kind = Value::kFile;
      // Filter names pile up in the order they are applied, as in "/ASCII85Decode/FlateDecode";
      // image() searches this text for "FlateDecode".
      source.text += "/" + name.text;
      stack_.push_back(source);
    } else if (op == "def") {
      // Value and name are dropped, so a name the page defines is not known to run() afterwards
      // unless it has a branch here.
      pop();
      pop();
    } else if (op == "setcolorspace") {
      gs_.components = pop().text == "DeviceRGB" ? 3 : 1;
    } else if (op == "cairo_image" || op == "image") {
      image(pop());
    } else {
      // Stopping here keeps an operator without a branch from leaving its operands on the stack,
      // where later operators would pop them.
      throw std::runtime_error("unknown operator " + op);
    }
    return true;
  }

  const std::string& ps_;
  size_t pos_;
  size_t end_;
  PsPage page_;
  std::vector<Value> stack_;
  GraphicsState gs_;
  std::vector<GraphicsState> saved_;
  PsPath path_;
  Matrix font_;
  double font_size_ = 1;
};

}  // namespace

bool PsColour::near(double red, double green, double blue, double tolerance) const {
  return std::fabs(r - red) <= tolerance && std::fabs(g - green) <= tolerance &&
         std::fabs(b - blue) <= tolerance;
}

namespace {

// The smallest (sign 1) or largest (sign -1) x or y of all the path's points.
double extreme(const PsPath& path, double PsPoint::*coordinate, double sign) {
  // Looks for the smallest sign * coordinate: for x values 3 and 7 with sign -1 that is -7, given
  // back as 7. A path without points gives INFINITY for sign 1 and -INFINITY for sign -1.
  double v = INFINITY;
  for (const auto& sub : path.subpaths) {
    for (const PsPoint& p : sub) v = std::min(v, sign * (p.*coordinate));
  }
  return sign * v;
}

}  // namespace

double PsPath::left() const { return extreme(*this, &PsPoint::x, 1); }
double PsPath::right() const { return extreme(*this, &PsPoint::x, -1); }
double PsPath::bottom() const { return extreme(*this, &PsPoint::y, 1); }
double PsPath::top() const { return extreme(*this, &PsPoint::y, -1); }
PsPoint PsPath::centre() const { return {0.5 * (left() + right()), 0.5 * (bottom() + top())}; }

PsPoint PsImage::page_point(double u, double v) const {
  return {matrix[0] * u + matrix[2] * v + matrix[4], matrix[1] * u + matrix[3] * v + matrix[5]};
}

const PsText* PsPage::text(const std::string& wanted) const {
  for (const PsText& t : texts) {
    if (t.placed && t.text == wanted) return &t;
  }
  return nullptr;
}

std::vector<PsPage> read_postscript(const std::string& ps) {
  std::vector<PsPage> pages;
  size_t pos = 0;
  // The colon keeps "%%Pages:" and "%%PageBoundingBox:" from matching.
  while ((pos = ps.find("%%Page:", pos)) != std::string::npos) {
    double width = 0, height = 0;
    const size_t box = ps.find("%%PageBoundingBox:", pos);
    if (box != std::string::npos) {
      double x0, y0;
      // The format's "%%%%" matches two percent signs. width and height take the box's upper right
      // corner: "0 0 595 842" gives 595 and 842.
      if (sscanf(ps.c_str() + box, "%%%%PageBoundingBox: %lf %lf %lf %lf", &x0, &y0, &width,
                 &height) != 4) {
        throw std::runtime_error("bad page bounding box");
      }
    }
    const size_t setup = ps.find("%%EndPageSetup", pos);
    if (setup == std::string::npos) throw std::runtime_error("page without set-up");
    // Operators up to the end of the set-up are not run. Without a line break after it start is
    // npos, the search for showpage fails and the page is refused.
    const size_t start = ps.find('\n', setup);
    size_t end = ps.find("showpage", start);
    if (end == std::string::npos) throw std::runtime_error("page without showpage");
    // Eight is the length of "showpage", so the reader still meets the operator, and the search
    // for the next page goes on behind it.
    end += 8;
    pages.push_back(PageReader(ps, start, end).read(width, height));
    pos = end;
  }
  return pages;
}

PsFrame find_frame(const PsPage& page) {
  struct Segment {
    PsPoint a, b;
  };
  std::vector<Segment> horizontal, vertical;
  for (const PsStroke& s : page.strokes) {
    // A curve's points include control points that need not lie on the line, so its segments could
    // pass for straight sides.
    if (!s.dash.empty() || s.has_curves) continue;
    for (const auto& sub : s.subpaths) {
      for (size_t i = 1; i < sub.size(); ++i) {
        if (std::fabs(sub[i].y - sub[i - 1].y) < 0.01) horizontal.push_back({sub[i - 1], sub[i]});
        if (std::fabs(sub[i].x - sub[i - 1].x) < 0.01) vertical.push_back({sub[i - 1], sub[i]});
      }
    }
  }
  double longest = 0;
  for (const Segment& s : horizontal) longest = std::max(longest, std::fabs(s.b.x - s.a.x));
  PsFrame frame;
  if (longest == 0) return frame;
  frame.left = INFINITY;
  frame.right = -INFINITY;
  frame.bottom = INFINITY;
  frame.top = -INFINITY;
  for (const Segment& s : horizontal) {
    // Keeps lines within half a point of the longest: with 400 as the longest, one of 399.8 stays
    // and a tick of 5 goes. Of those kept, the lowest gives the bottom and the highest the top.
    if (std::fabs(s.b.x - s.a.x) < longest - 0.5) continue;
    frame.left = std::min({frame.left, s.a.x, s.b.x});
    frame.right = std::max({frame.right, s.a.x, s.b.x});
    frame.bottom = std::min(frame.bottom, s.a.y);
    frame.top = std::max(frame.top, s.a.y);
  }
  return frame;
}

bool labels_frame(const PsPage& page, const PsFrame& frame, const std::string& x_label,
                  const std::string& y_label, const std::string& title, std::string* why) {
  struct Label {
    const std::string& text;
    double angle;
    bool placed_well;
  };
  const PsText* x = page.text(x_label);
  const PsText* y = page.text(y_label);
  const PsText* t = page.text(title);
  // The null test comes first in each entry, so a missing text is not dereferenced, and the loop
  // reports it before it looks at the angle. *why names the first label that fails, in the order
  // x, y, title.
  const Label labels[3] = {
      {x_label, 0, x != nullptr && x->at.y < frame.bottom},
      {y_label, 90, y != nullptr && y->at.x < frame.left},
      {title, 0, t != nullptr && t->at.y > frame.top},
  };
  const PsText* found[3] = {x, y, t};
  for (int i = 0; i < 3; ++i) {
    if (found[i] == nullptr) {
      *why = "no text \"" + labels[i].text + "\"";
      return false;
    }
    if (std::fabs(found[i]->angle - labels[i].angle) > 1e-6 || !labels[i].placed_well) {
      *why = "\"" + labels[i].text + "\" is not where its label belongs";
      return false;
    }
  }
  return true;
}

PsPoint WorldToPage::operator()(double x, double y) const {
  // Linear, also outside the window. With left 100, right 500, x1 = 0 and x2 = 10, x = 2.5 lands
  // at 200. x1 and x2 must differ, and so must y1 and y2; a reversed axis with x1 above x2 works
  // too.
  return {frame.left + (x - x1) / (x2 - x1) * (frame.right - frame.left),
          frame.bottom + (y - y1) / (y2 - y1) * (frame.top - frame.bottom)};
}
