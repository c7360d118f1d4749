// Writes a large synthetic C source, the same bytes for the same arguments:
// many functions calling each other, comments, strings, preprocessor lines
// and identifiers with a realistic share of repeats.
//
//   gen_csource LINES [SEED] > big.c
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Random {
 public:
  explicit Random(std::uint64_t seed)
      : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  // Small indexes far more often than large ones.
  int skewed(int n) {
    int a = below(n), b = below(n);
    return a < b ? a : b;
  }

 private:
  std::uint64_t state_;
};

const char* const kWords[] = {"count",  "index",  "buffer", "length", "node",  "next",  "value",
                              "state",  "flags",  "offset", "table",  "entry", "limit", "total",
                              "cursor", "result", "size",   "head",   "tail",  "item"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

std::string identifier(Random& random) {
  std::string name = kWords[random.skewed(kWordCount)];
  if (random.below(3) == 0) name += "_" + std::string(kWords[random.below(kWordCount)]);
  if (random.below(4) == 0) name += std::to_string(random.below(50));
  return name;
}

std::string function_name(int i) {
  return "fn_" + std::string(kWords[i % kWordCount]) + "_" + std::to_string(i);
}

// Calls go down a layered graph, as in real programs, so that the calling
// sequences stay a few dozen levels deep however large the source: function
// f calls functions of the next layer (4f + 1 to 4f + 8) or, now and then,
// one of the first 64, which play the part of a shared library. Uniformly
// random callees would make the tree as deep as the program is large, and
// its listing grow with the square of the size.
int callee_of(Random& random, int self, int functions) {
  int callee = self * 4 + 1 + random.below(8);
  if (callee >= functions || random.below(6) == 0) callee = random.below(std::min(functions, 64));
  if (callee == self) callee = (callee + 1) % functions;
  return callee;
}

void statement(Random& random, int self, int functions, int depth, std::string& out) {
  std::string indent(static_cast<std::size_t>(4 * depth), ' ');
  switch (random.below(10)) {
    case 0:
    case 1: {
      int callee = callee_of(random, self, functions);
      out += indent + identifier(random) + " = " + function_name(callee) + "(" +
             identifier(random) + ", " + std::to_string(random.below(1000)) + ");\n";
      break;
    }
    case 2:
      out += indent + "/* " + identifier(random) + " keeps the " + identifier(random) + " */\n";
      break;
    case 3:
      out += indent + "printf(\"%d: " + identifier(random) + " {not a block}\\n\", " +
             identifier(random) + ");\n";
      break;
    case 4:
      out += indent + identifier(random) + "->" + identifier(random) + "." + identifier(random) +
             " += 0x" + std::to_string(random.below(255)) + "UL;  // update\n";
      break;
    case 5:
      out += "\n";
      break;
    default:
      out += indent + identifier(random) + " = " + identifier(random) + " * " + identifier(random) +
             " + " + std::to_string(random.below(100)) + ";\n";
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_csource LINES [SEED]\n");
    return 2;
  }
  long lines = std::atol(argv[1]);
  Random random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  const int functions = static_cast<int>(lines / 25 + 2);
  std::string out = "/* generated source */\n#include <stdio.h>\n#define LIMIT 100\n\n";
  long written = 4;
  for (int f = 0; written < lines; ++f) {
    std::string body;
    body += "/* " + function_name(f) + ": computes the " + identifier(random) + " */\n";
    body += "static int " + function_name(f % functions) + "(int " + identifier(random) +
            ", long " + identifier(random) + ")\n{\n";
    body += "    int " + identifier(random) + " = 0;\n";
    int statements = 8 + random.below(30);
    for (int s = 0; s < statements; ++s) {
      if (random.below(8) == 0) {
        body += "    if (" + identifier(random) + " < LIMIT) {\n";
        statement(random, f, functions, 2, body);
        statement(random, f, functions, 2, body);
        body += "    }\n";
      } else {
        statement(random, f, functions, 1, body);
      }
    }
    body += "    return " + identifier(random) + ";\n}\n\n";
    for (char c : body) written += c == '\n';
    out += body;
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  out += "int main(void)\n{\n    return " + function_name(0) + "(1, 2);\n}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
