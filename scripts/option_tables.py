"""Print the README's tables of options, one per method, from the installed package.

Run with the project's interpreter after `make install`: .venv/bin/python scripts/option_tables.py
"""

from velquor import METHODS

COLUMN = {"classic": "Setting"}

for name, method in sorted(METHODS.items()):
    print(f"{name}:\n{method.options.markdown(COLUMN.get(name, 'Option'))}\n")
