// A struct with a std::string field, so a destructor the compiler writes,
// and a member function called through pointers: this points at the object,
// which keeps main's name for it.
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
    Pet *other = new Pet{"Tom", 5};
    other->birthday();
    std::cout << p->name << " " << pet.age << " " << other->age << std::endl;
    delete other;
    return 0;
}
