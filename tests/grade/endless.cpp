// A hostile submission: loops for ever; the grader must stop it ("timed out").
int main() {
  while (true) {
  }
}
