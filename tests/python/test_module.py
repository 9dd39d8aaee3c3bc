"""The module's surface: docstrings, say_hello and the settings record."""

import pytest

import velquormodule as vm

DEFAULTS = [
    ("optimization_rounds", 10),
    ("max_iterations", 200),
    ("closeness_weight", 1.0),
    ("min_closeness_weight", 0.1),
    ("verbose", True),
    ("projection_eps", 1e-9),
    ("w_identity", 1e-9),
    ("convergence_eps", 1e-6),
]


def test_module_docstrings():
    assert vm.__doc__ == "This is a module created with pybind11"
    assert vm.say_hello.__doc__.splitlines()[0] == "say_hello() -> None"
    assert vm.say_hello.__doc__.rstrip().endswith("A function that prints Hello World")


def test_say_hello_writes_to_native_stdout(capfd):
    assert vm.say_hello() is None
    assert capfd.readouterr().out == "Hello World\n"


def test_settings_defaults_in_field_order():
    s = vm.VelquorSettings()
    fields = [name for name in vars(vm.VelquorSettings) if not name.startswith("_")]
    assert fields == [name for name, _ in DEFAULTS]
    for name, value in DEFAULTS:
        got = getattr(s, name)
        assert got == value and type(got) is type(value), name


@pytest.mark.parametrize(
    "name, value, stored",
    [
        ("optimization_rounds", 3, 3),
        ("max_iterations", -1, -1),
        ("closeness_weight", 2, 2.0),
        ("projection_eps", -1e-3, -1e-3),
        ("verbose", False, False),
    ],
)
def test_settings_fields_are_read_write(name, value, stored):
    s = vm.VelquorSettings()
    setattr(s, name, value)
    got = getattr(s, name)
    assert got == stored and type(got) is type(stored)


@pytest.mark.parametrize(
    "name, value",
    [
        ("max_iterations", 2.5),
        ("optimization_rounds", 2**31),
        ("closeness_weight", "heavy"),
    ],
)
def test_settings_refuse_values_that_do_not_convert(name, value):
    s = vm.VelquorSettings()
    before = getattr(s, name)
    with pytest.raises(TypeError):
        setattr(s, name, value)
    assert getattr(s, name) == before


def test_settings_have_only_the_default_constructor():
    with pytest.raises(TypeError):
        vm.VelquorSettings(5)
    a, b = vm.VelquorSettings(), vm.VelquorSettings()
    a.max_iterations = 1
    assert b.max_iterations == 200
