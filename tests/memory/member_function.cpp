// A struct with a std::string field, so a destructor the compiler writes,
// and a member function called through a pointer: this points at the object.
#include <iostream>
#include <string>

struct Pet {
    std::string name;
    int age;
    void birthday() { ++age; }
};

int main()
{
    Pet pet{"Rex", 3};
    Pet *p = &pet;
    p->birthday();
    std::cout << p->name << " " << pet.age << std::endl;
    return 0;
}
