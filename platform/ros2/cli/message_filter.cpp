#include "./message_filter.hpp"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "./argument_parser.hpp"
#include "./message_text.hpp"

namespace ros2_cli
{

struct MessageFilter::Node
{
  enum class Kind {kOr, kAnd, kNot, kCompare, kField, kNumber, kString, kBool};
  Kind kind;
  std::string op;                    // kCompare: "==", "<", ...
  std::vector<std::string> path;     // kField: parts after "m"
  long double number = 0;
  std::string text;
  std::vector<std::shared_ptr<const Node>> children;
};

namespace
{

using NodePtr = std::shared_ptr<const MessageFilter::Node>;
using Kind = MessageFilter::Node::Kind;

struct Token
{
  enum class Type {kName, kNumber, kString, kOperator, kEnd};
  Type type;
  std::string text;
};

bool Tokenize(const std::string & text, std::vector<Token> & tokens, std::string & error)
{
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t end = i;
      while (end < text.size() &&
        (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      {
        ++end;
      }
      tokens.push_back({Token::Type::kName, text.substr(i, end - i)});
      i = end;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
      (c == '.' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))))
    {
      size_t end = i;
      while (end < text.size() &&
        (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
        ((text[end] == '-' || text[end] == '+') && (text[end - 1] == 'e' || text[end - 1] == 'E'))))
      {
        ++end;
      }
      tokens.push_back({Token::Type::kNumber, text.substr(i, end - i)});
      i = end;
    } else if (c == '\'' || c == '"') {
      std::string value;
      size_t end = i + 1;
      while (end < text.size() && text[end] != c) {
        if (text[end] == '\\' && end + 1 < text.size()) {
          ++end;
        }
        value.push_back(text[end++]);
      }
      if (end >= text.size()) {
        error = "unterminated string";
        return false;
      }
      tokens.push_back({Token::Type::kString, value});
      i = end + 1;
    } else {
      static const std::vector<std::string> operators{
        "==", "!=", "<=", ">=", "<", ">", "(", ")", "."};
      bool found = false;
      for (const auto & op : operators) {
        if (text.compare(i, op.size(), op) == 0) {
          tokens.push_back({Token::Type::kOperator, op});
          i += op.size();
          found = true;
          break;
        }
      }
      if (!found) {
        error = std::string("unexpected '") + c + "'";
        return false;
      }
    }
  }
  tokens.push_back({Token::Type::kEnd, ""});
  return true;
}

class Parser
{
public:
  explicit Parser(std::vector<Token> tokens)
  : tokens_(std::move(tokens)) {}

  NodePtr Parse(std::string & error)
  {
    NodePtr root = Or();
    if (root && Peek().type != Token::Type::kEnd) {
      error_ = "unexpected '" + Peek().text + "'";
      root = nullptr;
    }
    error = error_;
    return root;
  }

private:
  const Token & Peek() const {return tokens_[position_];}
  bool IsName(const std::string & name) const
  {
    return Peek().type == Token::Type::kName && Peek().text == name;
  }
  bool IsOperator(const std::string & op) const
  {
    return Peek().type == Token::Type::kOperator && Peek().text == op;
  }

  NodePtr Binary(Kind kind, const std::string & word, NodePtr (Parser::* next)())
  {
    NodePtr left = (this->*next)();
    while (left && IsName(word)) {
      ++position_;
      NodePtr right = (this->*next)();
      if (!right) {
        return nullptr;
      }
      auto node = std::make_shared<MessageFilter::Node>();
      node->kind = kind;
      node->children = {left, right};
      left = node;
    }
    return left;
  }

  NodePtr Or() {return Binary(Kind::kOr, "or", &Parser::And);}
  NodePtr And() {return Binary(Kind::kAnd, "and", &Parser::Not);}

  NodePtr Not()
  {
    if (!IsName("not")) {
      return Compare();
    }
    ++position_;
    NodePtr operand = Not();
    if (!operand) {
      return nullptr;
    }
    auto node = std::make_shared<MessageFilter::Node>();
    node->kind = Kind::kNot;
    node->children = {operand};
    return node;
  }

  NodePtr Compare()
  {
    NodePtr left = Operand();
    for (const char * op : {"==", "!=", "<=", ">=", "<", ">"}) {
      if (left && IsOperator(op)) {
        ++position_;
        NodePtr right = Operand();
        if (!right) {
          return nullptr;
        }
        auto node = std::make_shared<MessageFilter::Node>();
        node->kind = Kind::kCompare;
        node->op = op;
        node->children = {left, right};
        return node;
      }
    }
    return left;
  }

  NodePtr Operand()
  {
    auto node = std::make_shared<MessageFilter::Node>();
    const Token token = Peek();
    ++position_;
    if (token.type == Token::Type::kOperator && token.text == "(") {
      NodePtr inner = Or();
      if (!inner || !IsOperator(")")) {
        error_ = error_.empty() ? "missing ')'" : error_;
        return nullptr;
      }
      ++position_;
      return inner;
    }
    if (token.type == Token::Type::kNumber) {
      auto number = ParsePythonFloat(token.text);
      if (!number) {
        error_ = "bad number '" + token.text + "'";
        return nullptr;
      }
      node->kind = Kind::kNumber;
      node->number = *number;
      return node;
    }
    if (token.type == Token::Type::kString) {
      node->kind = Kind::kString;
      node->text = token.text;
      return node;
    }
    if (token.type == Token::Type::kName && (token.text == "True" || token.text == "False")) {
      node->kind = Kind::kBool;
      node->number = token.text == "True";
      return node;
    }
    if (token.type == Token::Type::kName && token.text == "m") {
      node->kind = Kind::kField;
      while (IsOperator(".")) {
        ++position_;
        if (Peek().type != Token::Type::kName) {
          error_ = "a field name must follow '.'";
          return nullptr;
        }
        node->path.push_back(Peek().text);
        ++position_;
      }
      return node;
    }
    error_ = token.type == Token::Type::kEnd ? "unexpected end" :
      "only 'm' and its fields, numbers, strings, True and False are understood, not '" +
      token.text + "'";
    return nullptr;
  }

  std::vector<Token> tokens_;
  size_t position_ = 0;
  std::string error_;
};

// An operand's value: a number, a string, or a collection or message (true when not empty).
struct Operand
{
  enum class Type {kNumber, kString, kOther} type = Type::kOther;
  long double number = 0;
  std::string text;
  bool truthy = false;
};

Operand Evaluate(const MessageFilter::Node & node, const Value & message);

bool Truth(const MessageFilter::Node & node, const Value & message)
{
  switch (node.kind) {
    case Kind::kOr: return Truth(*node.children[0], message) || Truth(*node.children[1], message);
    case Kind::kAnd: return Truth(*node.children[0], message) && Truth(*node.children[1], message);
    case Kind::kNot: return !Truth(*node.children[0], message);
    case Kind::kCompare: {
        const Operand left = Evaluate(*node.children[0], message);
        const Operand right = Evaluate(*node.children[1], message);
        int order = 0;
        if (left.type == Operand::Type::kNumber && right.type == Operand::Type::kNumber) {
          order = left.number < right.number ? -1 : left.number > right.number ? 1 : 0;
        } else if (left.type == Operand::Type::kString && right.type == Operand::Type::kString) {
          order = left.text.compare(right.text);
        } else {
          return node.op == "!=";  // values of different kinds are never equal
        }
        if (node.op == "==") {return order == 0;}
        if (node.op == "!=") {return order != 0;}
        if (node.op == "<") {return order < 0;}
        if (node.op == "<=") {return order <= 0;}
        if (node.op == ">") {return order > 0;}
        return order >= 0;
      }
    default:
      return Evaluate(node, message).truthy;
  }
}

Operand Evaluate(const MessageFilter::Node & node, const Value & message)
{
  Operand out;
  switch (node.kind) {
    case Kind::kNumber:
    case Kind::kBool:
      out.type = Operand::Type::kNumber;
      out.number = node.number;
      out.truthy = node.number != 0;
      return out;
    case Kind::kString:
      out.type = Operand::Type::kString;
      out.text = node.text;
      out.truthy = !node.text.empty();
      return out;
    case Kind::kField: {
        std::string error;
        const Value * value = FieldAt(message, node.path, error);
        if (!value) {
          return out;
        }
        switch (value->kind) {
          case Value::Kind::kBool:
          case Value::Kind::kInt:
          case Value::Kind::kUint:
          case Value::Kind::kFloat:
            out.type = Operand::Type::kNumber;
            out.number = value->kind == Value::Kind::kBool ? value->boolean :
              value->kind == Value::Kind::kInt ? static_cast<long double>(value->integer) :
              value->kind == Value::Kind::kUint ?
              static_cast<long double>(value->unsigned_integer) : value->real;
            out.truthy = out.number != 0;
            return out;
          case Value::Kind::kString:
            out.type = Operand::Type::kString;
            out.text = value->text;
            out.truthy = !value->text.empty();
            return out;
          default:
            out.truthy = value->kind == Value::Kind::kMessage || !value->items.empty();
            return out;
        }
      }
    default:
      out.type = Operand::Type::kNumber;
      out.number = Truth(node, message);
      out.truthy = out.number != 0;
      return out;
  }
}

}  // namespace

std::optional<MessageFilter> MessageFilter::Parse(const std::string & expression, std::string & error)
{
  std::vector<Token> tokens;
  if (!Tokenize(expression, tokens, error)) {
    return std::nullopt;
  }
  NodePtr root = Parser(std::move(tokens)).Parse(error);
  if (!root) {
    return std::nullopt;
  }
  MessageFilter filter;
  filter.root_ = root;
  return filter;
}

bool MessageFilter::Matches(const Value & message) const
{
  return Truth(*root_, message);
}

}  // namespace ros2_cli
