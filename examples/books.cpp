// The README's C++ example, built and run by the tests so that the README stays true.
// Usage: vendrake-example-books FOLDER
#include <iostream>
#include <string>
#include <vendrake/vendrake.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vendrake-example-books FOLDER\n";
        return 2;
    }
    auto db = vendrake::Connection::open("MyAp", "path=" + std::string(argv[1]));  // folder created when missing
    db.execute("CREATE TABLE book (id INT PRIMARY KEY, title VARCHAR(60) NOT NULL, price DOUBLE)");
    db.execute("CREATE INDEX by_price ON book (price)");
    db.executeUpdate("INSERT INTO book VALUES (1, 'Dune', 9.5)");
    db.executeUpdate("INSERT INTO book VALUES (2, 'Emma', 12.0)");
    int changed = db.executeUpdate("UPDATE book SET price = 11.0 WHERE id = 1");  // rows changed: 1

    vendrake::ResultSet rs = db.executeQuery("SELECT title, price FROM book WHERE price > 10 ORDER BY price");
    while (rs.next()) std::cout << *rs.getString(1) << " " << rs.getDouble("price").value_or(0) << "\n";
    rs.close();

    try {
        db.executeUpdate("INSERT INTO book VALUES (2, 'Again', 1.0)");
    } catch (const vendrake::PrimaryKeyViolationException& e) {
        std::cout << e.className() << ": " << e.what() << "\n";
    }
    db.closeAll();  // closes every table properly; use a new Connection::open afterwards
    return changed == 1 ? 0 : 1;
}
