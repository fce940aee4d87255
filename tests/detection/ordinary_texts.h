// Ordinary values that a site receives all day and that naive detectors
// refuse: every detector must let each of them through. The detector tests
// add the recorded query strings of tests/data/protection-corpus/legitimate.
#pragma once

#include <string_view>

namespace bw::detection::testing {

inline constexpr std::string_view kOrdinaryTexts[] = {
    // names and prose with apostrophes and quotes
    "O'Brien", "Patrick O'Neil", "D'Angelo", "rock 'n' roll", "it's the user's choice",
    "don't stop me now", "She said \"hello\" and left", "the 'best' deal in town",
    "Jean-Luc L'Heureux", "ma'am, I'd like 2 tickets", "5' 11\" tall", "Rue de l'Église 12",
    // prose with SQL and shell words
    "select the union of both; then drop me a line", "Please select one or more options",
    "union station to 5th and main", "drop shipping and order tracking", "insert coin to continue",
    "update your profile or delete your account", "where and when is the meeting?",
    "cats and dogs; birds or fish", "I like ls and cd as shell names", "echo chamber",
    "sleep well, and wake up early", "from 9 to 5, or later", "1 or 2 rooms", "Tom & Jerry",
    "Johnson & Johnson; Procter & Gamble", "rm 101 | building C", "cat food (dry)",
    "ping me when you're free", "table for two", "order by phone: call us",
    "having fun with friends and family", "is null and void", "a=b or c=d in maths",
    // arithmetic and numbers
    "1-2", "3*4", "10/2", "2+2=4", "-1", "1e10", "0x1F", "100%", "50% off", "(555) 123-4567",
    "1,000,000", "3.14159", "#1 best seller", "item #42", "-- no value --", "C# and F#",
    // e-mail addresses and URLs
    "john.smith@example.com", "o'reilly@example.org", "https://example.com/search?q=shoes&page=2",
    "http://example.com/a/b/../c.html", "https://example.com/#/route?x=1", "mailto:info@example.com",
    "ftp://files.example.com/pub/readme.txt", "//cdn.example.com/lib.js",
    "https://example.com/path/to/page?utm_source=newsletter&utm_medium=email&utm_campaign=spring",
    // code snippets as a forum post sends them
    "if (a < b && c > d) { return; }", "x = y || z;", "for (i = 0; i < n; i++) sum += i;",
    "use a <div> for layout", "the <br> tag", "a -> b => c", "std::vector<int> v;",
    "SELECT is a keyword in SQL", "git commit -m 'fix'", "npm install && npm test",
    "x<y", "a<b>c", "1 < 2 > 0", "<3 love it", "a <= b", "see <https://example.com>",
    // rich-text HTML as a content editor posts it
    "<p>Hello <strong>world</strong></p>",
    "<p style=\"text-align: center;\"><span style=\"color: #ff0000; font-size: 14px;\">Sale!</span></p>",
    "<ul><li>One</li><li>Two</li></ul><ol><li>First</li></ol>",
    "<table><thead><tr><th>Name</th></tr></thead><tbody><tr><td>Ann</td></tr></tbody></table>",
    "<img src=\"/uploads/a.png\" alt=\"\">", "<img src=\"https://cdn.example.com/p/1.jpg\" width=\"300\" height=\"200\" alt=\"Photo\">",
    "<a href=\"https://example.com/page?id=1&amp;lang=en\" target=\"_blank\" rel=\"noopener\">link</a>",
    "<h2>Title</h2><p><em>italic</em> and <u>underline</u><br></p>", "<blockquote><p>Quote</p></blockquote>",
    "<p><a href=\"mailto:info@example.com\">Mail us</a></p>", "<pre><code>x &lt; y</code></pre>",
    "<div class=\"note\"><p>Tip: press Ctrl+S</p></div>", "<span style=\"font-family: Arial, sans-serif;\">Text</span>",
    "&lt;script&gt; is escaped here", "Fish &amp; Chips", "&copy; 2024 Example Ltd.",
    // rich text pasted from office suites, inline images, old-style menu links
    "<p class=MsoNormal style='margin:0cm;font-family:\"Calibri\",sans-serif'><span lang=EN-US>Hi<o:p></o:p></span></p>",
    "<meta charset=\"utf-8\"><b style=\"font-weight:normal;\" id=\"docs-internal-guid-4f1c\"><span style=\"font-size:11pt;\">Text</span></b>",
    "<!--[if gte mso 9]><xml><o:OfficeDocumentSettings><o:AllowPNG/></o:OfficeDocumentSettings></xml><![endif]-->",
    "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\" alt=\"dot\">",
    "<a href=\"javascript:void(0)\">Menu</a>", "<p style=\"background: url('/img/bg.png') no-repeat\">Note: see (below)</p>",
    "JavaScript: The Good Parts", "Behavior: polite (mostly)", "<span title=\"a &lt; b\">x</span>",
    // separators before command words, user agents, cookies and file names (shell)
    "eat; sleep; repeat", "Learn Java & Python; Perl | Ruby", "Meeting at 10; id card required",
    "Drag & drop; copy & paste", "Home | Route planner", "make && make install", "which one is better?",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/105.0.0.0 Safari/537.36",
    "sessionid=abc123; path=/; HttpOnly", "C:\\fakepath\\photo.jpg", "\\\\fileserver\\shared\\report.docx",
    // SQL words, quotes and operators in ordinary text
    "Select all", "(Select one)", "Union Select Committee", "delete from cart", "update profile",
    "Set of 3 bowls", "Order by 5pm for next-day delivery", "Limit 2 per customer",
    "the 'or' operator", "click the 'select' button", "java OR python", "\"red shoes\" or \"blue shoes\"",
    "price between 5 and 10", "true or false", "and more", "user(s) and role(s)", "os.chdir(\"/\")",
    "the '+' and '-' keys", "TV 55\" -- great price", "[\"#ff0000\",\"#00ff00\"]", "Kids' & Adults'",
    "customers' order by date", "Students' Union select new president", "What does SELECT * FROM mean?",
    "O''Brien", "it\\'s", "'quoted' text",
};

}  // namespace bw::detection::testing
